/*
 * Binds one source's parameters; only ID lacks a default, and an absent RECONNECT reads true
 * although the field starts false.
 */
#include "config/pull_source_setting.h"

void pull_source_setting::list_params() {
  register_param("ID", id);
  register_param("SOURCE-HOST", source_host, "");
  register_param("SOURCE-PORT", source_port, 0);
  register_param("RECONNECT", reconnect, true);
}
