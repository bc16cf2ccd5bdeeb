#include "core/Ticks.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "support/fake_clock.h"

namespace {

TEST(Ticks, RateAndFrequencyAreReducedByTheirCommonDivisor) {
  struct {
    unsigned long long rate;
    uint64_t numerator, denominator;
  } const cases[] = {
      {90000, 9, 100},           {1000000, 1, 1}, {0, 0, 1},       {1, 1, 1000000},
      {44100, 441, 10000},       {48000, 6, 125}, {2000000, 2, 1}, {27000000, 27, 1},
      {999983, 999983, 1000000},  // prime: nothing in common
  };
  for (const auto& c : cases) {
    const Ticks ticks(c.rate);
    EXPECT_EQ(ticks.numerator(), c.numerator) << c.rate;
    EXPECT_EQ(ticks.denominator(), c.denominator) << c.rate;
  }
}

TEST(Ticks, FirstClockBuiltSetsTheStartInstant) {
  if (Ticks::base() != 0) GTEST_SKIP() << "a clock was built earlier in this process";
  fake_clock clock(1700000000000000);
  const Ticks first(90000);
  EXPECT_EQ(Ticks::base(), 1700000000000000);
  EXPECT_EQ(first.GetLocalCount(), 0);
}

// Every case counts from the shared start instant, wherever an earlier test put it.
class TicksCount : public ::testing::Test {
 protected:
  TicksCount() : clock(1700000000000000), ticks(90000), start(Ticks::base()) { clock.set(start); }
  int64_t at(int64_t microseconds_after_start, const Ticks& t) {
    clock.set(start + microseconds_after_start);
    return t.GetLocalCount();
  }

  fake_clock clock;
  Ticks ticks;
  int64_t start;
};

TEST_F(TicksCount, NinetyKilohertzTruncatesTowardZero) {
  struct {
    int64_t us;
    int64_t count;
  } const cases[] = {
      {0, 0},
      {11, 0},
      {12, 1},
      {1000000, 90000},
      {86400000000, 7776000000},  // a day: past 32 bits
  };
  for (const auto& c : cases) EXPECT_EQ(at(c.us, ticks), c.count) << c.us << " us";
}

TEST_F(TicksCount, LowWordIsTheCountCutTo32Bits) {
  EXPECT_EQ((at(1000000, ticks), ticks.GetLocal32LCount()), 90000u);
  EXPECT_EQ((at(86400000000, ticks), ticks.GetLocal32LCount()),
            static_cast<uint32_t>(7776000000ull));
}

// The media time stamps a receiver sees go on at 90 kHz when the system time is set: a step
// of an hour either way used to jump them by 324,000,000 (or make them negative).
TEST_F(TicksCount, SettingTheSystemTimeDoesNotMoveTheCount) {
  for (const int64_t step : {fake_clock::kHourUs, -fake_clock::kHourUs}) {
    const int64_t before = at(1000000, ticks);
    clock.step_utc(step);
    EXPECT_EQ(ticks.GetLocalCount(), before) << step;
    EXPECT_EQ(at(2000000, ticks), before + 90000) << step;
  }
}

TEST_F(TicksCount, OtherRatesCountFromTheSameInstant) {
  const Ticks micro(1000000);
  const Ticks none(0);
  EXPECT_EQ(at(123456, micro), 123456);
  EXPECT_EQ(at(123456, none), 0);
}

TEST_F(TicksCount, LaterClockKeepsTheStartInstant) {
  clock.set(start + 5000000);
  const Ticks later(90000);
  EXPECT_EQ(Ticks::base(), start);
  EXPECT_EQ(later.GetLocalCount(), 450000);
  EXPECT_EQ(later.GetLocalCount(), ticks.GetLocalCount());
}

}  // namespace
