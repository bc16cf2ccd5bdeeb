/*
 * Binds the five CLUSTER parameters; the three registered without a default are the required ones.
 */
#include "config/cluster_setting.h"

void cluster_setting::list_params() {
  register_param("PUBLIC-HOST", public_host);
  register_param("LOCAL-IP", local_ip, "0.0.0.0");
  register_param("IP", ip);
  register_param("PORT", port);
  register_param("TTL", ttl, 1);
}
