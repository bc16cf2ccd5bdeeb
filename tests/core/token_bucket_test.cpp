// The token bucket on the process's monotonic clock, driven by hand: a full bucket lets its
// burst through at once, then events pass at its rate, spread over the second; a quiet spell
// of any length fills it to its burst and no further.
#include "core/token_bucket.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "core/TimeUtils.h"
#include "support/fake_clock.h"

namespace {

int64_t now_ms() { return Utils::TimeUtils::queryPerformanceCounter() / 1000; }

// Offers `per_ms` events every millisecond for `ms` milliseconds; the milliseconds (from
// the first) at which one passed.
std::vector<int64_t> flood(token_bucket& bucket, fake_clock& clock, int ms, int per_ms) {
  std::vector<int64_t> passed;
  for (int t = 0; t < ms; ++t) {
    for (int i = 0; i < per_ms; ++i)
      if (bucket.take(now_ms())) passed.push_back(t);
    clock.advance_ms(1);
  }
  return passed;
}

TEST(TokenBucket, TheBurstAtOnceThenTheRateSpreadOverTheSecond) {
  fake_clock clock;
  token_bucket bucket(64, 4);
  const std::vector<int64_t> passed = flood(bucket, clock, 1000, 10);
  // The burst in the first millisecond, then one every 15 or 16 ms: 64 in the second.
  ASSERT_EQ(passed.size(), 4u + 63u);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(passed[i], 0);
  for (std::size_t i = 5; i < passed.size(); ++i) {
    const int64_t gap = passed[i] - passed[i - 1];
    EXPECT_TRUE(gap == 15 || gap == 16) << "gap " << gap << " before event " << i;
  }
  EXPECT_LE(passed.back(), 999);
  EXPECT_GE(passed.back(), 984);
}

TEST(TokenBucket, AQuietSpellFillsItToItsBurstAndNoFurther) {
  const struct {
    const char* name;
    int64_t quiet_ms;
    std::size_t at_once;
  } cases[] = {
      {"a millisecond adds less than a token", 1, 0},
      {"a token's time adds one", 16, 1},
      {"two tokens' time adds two", 32, 2},
      {"a second fills it", 1000, 4},
      {"an hour fills it just the same", 3600 * 1000, 4},
      {"a year too", int64_t{366} * 24 * 3600 * 1000, 4},
  };
  for (const auto& c : cases) {
    fake_clock clock;
    token_bucket bucket(64, 4);
    while (bucket.take(now_ms())) {
    }
    clock.advance_ms(c.quiet_ms);
    std::size_t at_once = 0;
    while (bucket.take(now_ms())) ++at_once;
    EXPECT_EQ(at_once, c.at_once) << c.name;
  }
}

TEST(TokenBucket, ARateOfZeroGivesTheBurstOnly) {
  fake_clock clock;
  token_bucket bucket(0, 2);
  EXPECT_EQ(flood(bucket, clock, 3000, 1).size(), 2u);
}

TEST(TokenBucket, AClockThatGoesBackAddsNothing) {
  token_bucket bucket(1000, 1);
  EXPECT_TRUE(bucket.take(5000));
  EXPECT_FALSE(bucket.take(4000));
  EXPECT_FALSE(bucket.take(5000));
  EXPECT_TRUE(bucket.take(5001)) << "a token a millisecond, counted from the latest reading";
}

}  // namespace
