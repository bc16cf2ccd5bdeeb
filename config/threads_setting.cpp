/*
 * Reads or writes three thread counts, each falling back to 1.
 */
#include "config/threads_setting.h"

void threads_setting::list_params() {
  register_param("IO", io, 1);
  register_param("SERVER", server, 1);
  register_param("VOD", vod, 1);
}
