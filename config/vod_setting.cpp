/*
 * Reads or writes the VOD record, whose parameters are both optional.
 */
#include "config/vod_setting.h"

void vod_setting::list_params() {
  register_param("PATH", path, {});
  register_param("ALLOW", allow, 0);
}
