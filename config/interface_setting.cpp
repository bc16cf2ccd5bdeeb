/*
 * Binds the repeatable PORT elements to one list, and a single optional LOCAL-IP.
 */
#include "config/interface_setting.h"

void interface_setting::list_params() {
  register_params("PORT", ports);
  register_param("LOCAL-IP", local_ip, "");
}
