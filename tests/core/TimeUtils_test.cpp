#include "core/TimeUtils.h"

#include <gtest/gtest.h>
#include <sys/time.h>

#include <chrono>
#include <cstdint>

#include "fake_clock.h"

namespace {

using Utils::TimeUtils;

TEST(TimeUtils, TickCountIsMillisecondsCutTo32Bits) {
  struct { int64_t us; uint32_t ms; } const cases[] = {
      {0, 0},
      {999, 0},
      {1000, 1},
      {1234567, 1234},
      {4294967295000, 4294967295u},  // the last count before the wrap
      {4294967295999, 4294967295u},
      {4294967296000, 0},            // 2^32 ms: wrapped
      {4294967297500, 1},
      {1700000000123456, static_cast<uint32_t>(1700000000123ull)},
  };
  fake_clock clock(0);
  for (const auto& c : cases) {
    clock.set(c.us);
    EXPECT_EQ(TimeUtils::getTickCount(), c.ms) << c.us << " us";
  }
}

TEST(TimeUtils, PerformanceCounterIsMicrosecondsOfTheClock) {
  EXPECT_EQ(TimeUtils::queryPerformanceFrequency(), 1000000);
  fake_clock clock(1700000000123456);
  EXPECT_EQ(TimeUtils::queryPerformanceCounter(), 1700000000123456);
  clock.advance(-5000000);  // the wall clock set back
  EXPECT_EQ(TimeUtils::queryPerformanceCounter(), 1699999995123456);
}

TEST(TimeUtils, ClearingTheReplacementRestoresTheWallClock) {
  { fake_clock clock(42); }
  timeval tv;
  gettimeofday(&tv, nullptr);
  const int64_t wall = int64_t{tv.tv_sec} * 1000000 + tv.tv_usec;
  const int64_t counter = TimeUtils::queryPerformanceCounter();
  EXPECT_GE(counter, wall);
  EXPECT_LT(counter - wall, 60 * 1000000);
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
