/*
 * Binds one input's parameters; ID, PORT and BITRATE have no default, so a record must supply
 * them, while the rest may be absent.
 */
#include "config/localts_source_setting.h"

void localts_source_setting::list_params() {
  register_param("ID", id);
  register_param("PORT", port);
  register_param("LOCAL-IP", local_ip, "");
  register_param("MULTICAST", multicast, "");
  register_param("BITRATE", bitrate);
  register_param("CLEAN-NULL", clean_null, false);
  register_param("ENC-TYPE", enc_type, "");
  register_param("ENC-KEY", enc_key, "");
}
