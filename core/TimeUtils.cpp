#include "core/TimeUtils.h"

#include <sys/time.h>
#include <time.h>

#include <atomic>
#include <chrono>

namespace Utils {
namespace {

int64_t wall_clock() {
  timeval tv;
  gettimeofday(&tv, nullptr);
  return static_cast<int64_t>(tv.tv_sec) * 1000000 + tv.tv_usec;
}

std::atomic<TimeUtils::clock_fn> g_clock{&wall_clock};

}  // namespace

int64_t TimeUtils::queryPerformanceCounter() {
  return g_clock.load(std::memory_order_acquire)();
}

uint32_t TimeUtils::getTickCount() {
  const int64_t us = queryPerformanceCounter();
  const uint32_t sec = static_cast<uint32_t>(us / 1000000);
  const uint32_t usec = static_cast<uint32_t>(us % 1000000);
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
  return nanosleep(&ts, nullptr);
}

void TimeUtils::set_clock(clock_fn fn) {
  g_clock.store(fn ? fn : &wall_clock, std::memory_order_release);
}

}  // namespace Utils
