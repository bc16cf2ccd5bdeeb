#include "core/TimeUtils.h"

#include <gtest/gtest.h>
#include <time.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>

#include "support/fake_clock.h"

namespace {

using Utils::TimeUtils;

TEST(TimeUtils, TickCountIsMillisecondsCutTo32Bits) {
  struct {
    int64_t us;
    uint32_t ms;
  } const cases[] = {
      {0, 0},
      {999, 0},
      {1000, 1},
      {1234567, 1234},
      {4294967295000, 4294967295u},  // the last count before the wrap
      {4294967295999, 4294967295u},
      {4294967296000, 0},  // 2^32 ms: wrapped
      {4294967297500, 1},
      {1700000000123456, static_cast<uint32_t>(1700000000123ull)},
  };
  fake_clock clock(0);
  for (const auto& c : cases) {
    clock.set(c.us);
    EXPECT_EQ(TimeUtils::getTickCount(), c.ms) << c.us << " us";
  }
}

// Setting the system time moves only what is shown; every interval runs on.
TEST(TimeUtils, SettingTheSystemTimeMovesOnlyTheUtcClock) {
  EXPECT_EQ(TimeUtils::queryPerformanceFrequency(), 1000000);
  fake_clock clock(1700000000123456);
  for (const int64_t step : {fake_clock::kHourUs, -2 * fake_clock::kHourUs}) {
    const int64_t counter = TimeUtils::queryPerformanceCounter();
    const uint32_t ticks = TimeUtils::getTickCount();
    const int64_t utc = TimeUtils::utcMicroseconds();
    clock.step_utc(step);
    EXPECT_EQ(TimeUtils::queryPerformanceCounter(), counter) << step;
    EXPECT_EQ(TimeUtils::getTickCount(), ticks) << step;
    EXPECT_EQ(TimeUtils::utcMicroseconds(), utc + step) << step;
  }
  clock.advance(5000);
  EXPECT_EQ(TimeUtils::queryPerformanceCounter(), 1700000000128456);
  EXPECT_EQ(TimeUtils::utcMicroseconds(), 1700000000128456 - fake_clock::kHourUs);
}

int64_t system_us(clockid_t which) {
  timespec ts;
  clock_gettime(which, &ts);
  return int64_t{ts.tv_sec} * 1000000 + ts.tv_nsec / 1000;
}

TEST(TimeUtils, WithoutAFakeTheSystemClocksAreRead) {
  { fake_clock clock(42); }
  const int64_t utc = TimeUtils::utcMicroseconds();
  const int64_t monotonic = TimeUtils::queryPerformanceCounter();
  EXPECT_LT(std::abs(utc - system_us(CLOCK_REALTIME)), 60 * 1000000);
  EXPECT_LT(std::abs(monotonic - system_us(CLOCK_MONOTONIC)), 60 * 1000000);
}

// A sleep over a second has to split into seconds and nanoseconds: a nanosecond field of a
// second or more is refused by nanosleep at once.
TEST(TimeUtils, SleepWaitsAtLeastTheMillisecondsAsked) {
  for (long ms : {0l, 5l, 1001l}) {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(TimeUtils::sleep(ms), 0) << ms;
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(ms)) << ms;
  }
}

}  // namespace
