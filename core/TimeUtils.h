#ifndef RELAYKEEPER_CORE_TIMEUTILS_H
#define RELAYKEEPER_CORE_TIMEUTILS_H

#include <cstdint>

namespace Utils {

// Clocks over the wall clock, so they all follow a change of the system time.
class TimeUtils {
 public:
  // Microseconds since the epoch; tests swap it to drive time by hand.
  using clock_fn = int64_t (*)();

  // Milliseconds of the wall clock in 32 bits: wraps about every 49.7 days.
  static uint32_t getTickCount();
  // Milliseconds of the monotonic clock in 32 bits, for intervals that a change of the
  // system time must not stretch or cut; not swapped by set_clock.
  static uint32_t monotonicTickCount();
  static int sleep(long ms);
  static int64_t queryPerformanceFrequency() { return 1000000; }
  static int64_t queryPerformanceCounter();

  // Replaces the wall clock for every reader; null restores it.
  static void set_clock(clock_fn fn);
};

}  // namespace Utils

#endif
