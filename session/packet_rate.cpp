/*
 * Both functions share one clamp and differ only in ceiling: 9000 gives 8192 live and stays 9000
 * for downloads.
 */
#include "session/packet_rate.h"

namespace {

constexpr int32_t kDefaultRate = 1024;

int32_t clamp(int32_t code, int32_t ceiling) {
  if (code == 0) return kDefaultRate;
  return code > ceiling ? ceiling : code;
}

}  // namespace

int32_t get_max_packet_rate(int32_t code) { return clamp(code, 8192); }

int32_t get_max_vod_packet_rate(int32_t code) { return clamp(code, 32768); }
