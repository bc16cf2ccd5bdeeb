/*
 * Binds ID, HOST and PORT, which have no default, and TTL, which reads 1 when absent.
 */
#include "config/multicast_channel_setting.h"

void multicast_channel_setting::list_params() {
  register_param("ID", id);
  register_param("HOST", host);
  register_param("PORT", port);
  register_param("TTL", ttl, 1);
}
