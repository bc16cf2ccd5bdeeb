/*
 * Binds three optional numbers; the CLIENTS and SOURCES defaults equal the fields' initial values.
 */
#include "config/limits_setting.h"

void limits_setting::list_params() {
  register_param("CLIENTS", clients, 100);
  register_param("SOURCES", sources, 1);
  register_param("VODBITRATE", vodbitrate, 0);
}
