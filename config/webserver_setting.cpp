/*
 * Four optional parameters: a section without PORT still loads, with 4444.
 */
#include "config/webserver_setting.h"

void webserver_setting::list_params() {
  register_param("PORT", port, 4444);
  register_param("IP", ip, "0.0.0.0");
  register_param("PASS", pass, "");
  register_param("ADMIN-PASS", admin_pass, "");
}
