/*
 * Checks how the map of remembered limits smooths and forgets: learn stores a first or higher
 * value at once and averages a lower one in, set overwrites without averaging, and past the
 * capacity the entry written longest ago goes, reads not counting as use.
 */
#include <gtest/gtest.h>

#include "session/packet_rate_map.h"

namespace {

TEST(PacketRateMap, FollowsARiseAtOnceAndAFallSlowly) {
  packet_rate_map map;
  EXPECT_FALSE(map.find(7));
  EXPECT_EQ(map.learn(7, 300), 300u);
  EXPECT_EQ(map.learn(7, 600), 600u);
  EXPECT_EQ(map.learn(7, 300), 500u);  // (1200 + 300 + 2) / 3
  EXPECT_EQ(map.learn(7, 500), 500u);  // equal: (1000 + 500 + 2) / 3
  map.set(7, 40);
  EXPECT_EQ(map.find(7), 40u);
}

TEST(PacketRateMap, ForgetsTheLeastRecentlyUpdatedPastItsCapacity) {
  packet_rate_map map(3);
  map.set(1, 10);
  map.set(2, 20);
  map.set(3, 30);
  map.learn(1, 11);  // 1 is the newest now; reading does not count
  EXPECT_EQ(map.find(2), 20u);
  map.set(4, 40);
  EXPECT_EQ(map.size(), 3u);
  EXPECT_FALSE(map.find(2));
  EXPECT_EQ(map.find(1), 11u);
  EXPECT_EQ(map.find(3), 30u);
  EXPECT_EQ(map.find(4), 40u);
}

TEST(PacketRateMap, HoldsTheDefaultCapacity) {
  packet_rate_map map;
  // Ten keys too many push out 0 to 9, so 10 is the oldest left.
  for (uint32_t a = 0; a < packet_rate_map::kCapacity + 10; ++a) map.set(a, a);
  EXPECT_EQ(map.size(), packet_rate_map::kCapacity);
  EXPECT_FALSE(map.find(9));
  EXPECT_EQ(map.find(10), 10u);
}

}  // namespace
