/*
 * Wraps the process's clocks as microsecond counts and wrapping 32-bit millisecond ticks;
 * getTickCount goes through clock_source, monotonicTickCount reads steady_clock directly.
 */
#include "core/TimeUtils.h"

#include <time.h>

#include <chrono>

#include "core/clock_source.h"

namespace Utils {

int64_t TimeUtils::queryPerformanceCounter() { return clock_source::monotonic_us(); }

int64_t TimeUtils::utcMicroseconds() { return clock_source::utc_us(); }

uint32_t TimeUtils::getTickCount() {
  const int64_t us = queryPerformanceCounter();
  const uint32_t sec = static_cast<uint32_t>(us / 1000000);
  const uint32_t usec = static_cast<uint32_t>(us % 1000000);
  // Wraps modulo 2^32, about every 49.7 days, so compare ticks by unsigned difference; 2345678 us
  // gives 2 * 1000 + 345 = 2345.
  return sec * 1000u + usec / 1000u;
}

uint32_t TimeUtils::monotonicTickCount() {
  const auto since = std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<uint32_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

int TimeUtils::sleep(long ms) {
  timespec ts;
  ts.tv_sec = ms / 1000;
  ts.tv_nsec = (ms % 1000) * 1000000L;
  // A signal ends the wait early with -1, the remaining time discarded.
  return nanosleep(&ts, nullptr);
}

}  // namespace Utils
