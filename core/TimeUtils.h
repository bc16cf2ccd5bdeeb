#ifndef RELAYKEEPER_CORE_TIMEUTILS_H
#define RELAYKEEPER_CORE_TIMEUTILS_H

#include <cstdint>

namespace Utils {

// The process's clocks. Intervals (rate windows, time-outs, leases, pacing, statistics, the
// 90 kHz media clock) are measured on the monotonic clock, which a change of the system time
// does not move; the UTC clock serves only times that are shown or stored (log lines, pages).
// Both are read through clock_source, which test programs replace at link time; only
// monotonicTickCount reads the system's clock directly.
//
// Owner: none (static functions). Threads: any; nothing locks.
class TimeUtils {
 public:
  // Milliseconds of the monotonic clock in 32 bits: wraps about every 49.7 days.
  static uint32_t getTickCount();
  // Milliseconds of the system's monotonic clock in 32 bits, never a test's fake_clock: the
  // log's flushing and throttling run on it, which a test's hand-driven time must not hold
  // up or hurry.
  static uint32_t monotonicTickCount();
  static int sleep(long ms);
  static int64_t queryPerformanceFrequency() { return 1000000; }
  // Microseconds of the monotonic clock, from an arbitrary origin.
  static int64_t queryPerformanceCounter();
  // Microseconds since the epoch, UTC; steps when the system time is set.
  static int64_t utcMicroseconds();
};

}  // namespace Utils

#endif
