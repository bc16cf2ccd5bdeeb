/*
 * Binds both AUTH parameters to string fields; either may be absent and then reads empty.
 */
#include "config/authorization_setting.h"

void authorization_setting::list_params() {
  register_param("INIT-STRING", init_string, "");
  register_param("DLL", dll, "");
}
