#include "core/variable_clock.h"

#include <gtest/gtest.h>

#include "fake_clock.h"

namespace {

TEST(variable_clock, CountsWholeMillisecondsFromItsConstruction) {
  fake_clock clock(1700000000123456);
  const variable_clock paced;
  const int64_t base = 1700000000123;  // the construction time in whole milliseconds
  struct { int64_t us_later; int64_t now; } const cases[] = {
      {0, base},
      {543, base},              // still the same millisecond
      {544, base + 1},          // 1700000000124000 us
      {2500000, base + 2500},
      {-1000000, base - 1000},  // the wall clock set back
  };
  for (const auto& c : cases) {
    clock.set(1700000000123456 + c.us_later);
    EXPECT_EQ(paced.now(), c.now) << c.us_later << " us later";
  }
}

}  // namespace
