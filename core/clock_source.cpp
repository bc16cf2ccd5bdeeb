/*
 * Reads two system clocks through one helper, as whole microseconds.
 */
#include "core/clock_source.h"

#include <time.h>

namespace Utils {
namespace clock_source {
namespace {

int64_t read(clockid_t clock) {
  timespec ts;
  clock_gettime(clock, &ts);
  // Widened before the multiplication: a 32-bit time_t would overflow past 2147 seconds.
  return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

}  // namespace

int64_t monotonic_us() { return read(CLOCK_MONOTONIC); }
int64_t utc_us() { return read(CLOCK_REALTIME); }

}  // namespace clock_source
}  // namespace Utils
