/*
 * Drives variable_clock with a fake clock, to show how it rounds and that it ignores changes of
 * the system time.
 */
#include "core/variable_clock.h"

#include <gtest/gtest.h>

#include "support/fake_clock.h"

namespace {

TEST(variable_clock, CountsWholeMillisecondsFromItsConstruction) {
  // The 456 us beyond the whole millisecond count: 543 us later the clock stands at 123999, still
  // millisecond 123, and one more microsecond makes it 124.
  fake_clock clock(1700000000123456);
  const variable_clock paced;
  const int64_t base = 1700000000123;  // the construction time in whole milliseconds
  struct {
    int64_t us_later;
    int64_t now;
  } const cases[] = {
      {0, base},
      {543, base},      // still the same millisecond
      {544, base + 1},  // 1700000000124000 us
      {2500000, base + 2500},
  };
  for (const auto& c : cases) {
    clock.set(1700000000123456 + c.us_later);
    EXPECT_EQ(paced.now(), c.now) << c.us_later << " us later";
  }
}

TEST(variable_clock, SettingTheSystemTimeDoesNotMoveIt) {
  fake_clock clock(1700000000123456);
  const variable_clock paced;
  for (const int64_t step : {fake_clock::kHourUs, -fake_clock::kHourUs}) {
    const int64_t before = paced.now();
    clock.step_utc(step);
    EXPECT_EQ(paced.now(), before) << step;
  }
}

}  // namespace
