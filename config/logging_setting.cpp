/*
 * Binds LEVEL and FILE with defaults equal to the fields' initial values, so an empty section
 * means the same as none.
 */
#include "config/logging_setting.h"

void logging_setting::list_params() {
  register_param("LEVEL", level, -1);
  register_param("FILE", file, {});
}
