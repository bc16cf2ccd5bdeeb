/*
 * Binds one output's parameters; ID, CHANNEL-ID, HOST and PORT have no default, and an absent TTL
 * reads 1, not the field's initial 0.
 */
#include "config/localts_client_setting.h"

void localts_client_setting::list_params() {
  register_param("ID", id);
  register_param("CHANNEL-ID", channel_id);
  register_param("HOST", host);
  register_param("PORT", port);
  register_param("LOCAL-IP", local_ip, "");
  register_param("TTL", ttl, 1);
}
