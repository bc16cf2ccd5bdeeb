/*
 * Checks a play rate that holds only while it is renewed: begin starts the lease at rate 1, renew
 * extends it and reports through changed whether the rate is new, and decay, called at each check,
 * takes a tenth off once the lease has run out.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "session/play_rate_lease.h"

namespace {

constexpr int64_t ms(int64_t n) { return n * 1000; }

TEST(PlayRateLease, DecaysByATenthAtEveryCheckPastTheLease) {
  play_rate_lease lease;
  lease.begin(0);
  EXPECT_FALSE(lease.decay(ms(3500)));
  EXPECT_TRUE(lease.decay(ms(4500)));
  EXPECT_FLOAT_EQ(lease.rate(), 0.9f);
  EXPECT_TRUE(lease.decay(ms(9000)));
  EXPECT_FLOAT_EQ(lease.rate(), 0.9f * 0.9f);
}

TEST(PlayRateLease, TheSameRateRenewsTheLeaseWithoutAChange) {
  play_rate_lease lease;
  lease.begin(0);
  // Starts as true so that the false seen afterwards must have been written by renew.
  bool changed = true;
  EXPECT_TRUE(lease.renew(1.0f, ms(3000), changed));
  EXPECT_FALSE(changed);
  // Six seconds after begin but only three after the renewal, so the lease still holds.
  EXPECT_FALSE(lease.decay(ms(6000)));
  EXPECT_TRUE(lease.renew(2.0f, ms(6000), changed));
  EXPECT_TRUE(changed);
  EXPECT_FLOAT_EQ(lease.rate(), 2.0f);
}

TEST(PlayRateLease, RefusesRatesThatAreNotNumbers) {
  for (float bad :
       {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
        -std::numeric_limits<float>::infinity()}) {
    play_rate_lease lease;
    lease.begin(0);
    bool changed = true;
    EXPECT_FALSE(lease.renew(bad, ms(3000), changed));
    EXPECT_FALSE(changed);
    EXPECT_FLOAT_EQ(lease.rate(), 1.0f);
    EXPECT_TRUE(lease.decay(ms(4000))) << "the lease was not renewed";
  }
}

TEST(PlayRateLease, AClockThatStepsBackDoesNotDecay) {
  play_rate_lease lease;
  lease.begin(ms(100000));
  // The elapsed time is negative here, -99 seconds; taken as unsigned it would look like a lease
  // long expired.
  EXPECT_FALSE(lease.decay(ms(1000)));
  EXPECT_FLOAT_EQ(lease.rate(), 1.0f);
}

}  // namespace
