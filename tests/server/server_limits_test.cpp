#include "server/server_limits.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace {

using namespace server_limits;

TEST(ServerLimits, ThreadCountsStayBetweenOneAnd64) {
  const struct {
    int configured, used;
  } cases[] = {{-5, 1}, {0, 1}, {1, 1}, {8, 8}, {64, 64}, {65, 64},
               {std::numeric_limits<int>::max(), 64}, {std::numeric_limits<int>::min(), 1}};
  for (const auto& c : cases) EXPECT_EQ(c.used, thread_count(c.configured)) << c.configured;
}

TEST(ServerLimits, PoolSizeFollowsClientsAndPortsUpToItsBound) {
  EXPECT_EQ(48u, pool_buffers(0, 2));
  EXPECT_EQ(100u * 64 + 24, pool_buffers(100, 1));
  EXPECT_EQ(1024u * 64 + 24, pool_buffers(1024, 1));
  // A client figure whose product would wrap 32 bits sizes the pool by the bound instead.
  EXPECT_EQ(1024u * 64 + 24, pool_buffers(std::numeric_limits<std::uint32_t>::max(), 1));
  EXPECT_EQ(1024u * 64 + 1024u * 24, pool_buffers(5000, 70000));
}

TEST(ServerLimits, DownloadBitRateIsWorkedOutIn64Bits) {
  const std::int32_t top = std::numeric_limits<std::int32_t>::max();
  const struct {
    std::uint32_t kbit;
    std::int32_t bit;
  } cases[] = {{0, 0},
               {1, 1000},
               {100000, 100000000},
               {372250, 372250000},
               {2147483, 2147483000},
               {2147484, top},  // wrapped negative in 32 bits
               {4294968, top},  // wrapped back to a small positive number in 32 bits
               {std::numeric_limits<std::uint32_t>::max(), top}};
  for (const auto& c : cases) EXPECT_EQ(c.bit, download_bit_rate(c.kbit)) << c.kbit;
}

TEST(ServerLimits, GrantedPacketRate) {
  EXPECT_EQ(1024u, granted_packet_rate(0));
  EXPECT_EQ(1u, granted_packet_rate(1));
  EXPECT_EQ(1367u, granted_packet_rate(1367));
  EXPECT_EQ(32768u, granted_packet_rate(32768));
  EXPECT_EQ(32768u, granted_packet_rate(32769));
}

TEST(ServerLimits, StreamingCapGivesBackTheGrantedPacketRate) {
  // 8 Mbit/s with 1316-byte payloads was granted 1367 packets per second at set-up.
  const std::int32_t cap = streaming_bit_rate_cap(1367, 1316);
  EXPECT_LE(cap, 8000000);
  EXPECT_GT(cap, 7990000);
  EXPECT_EQ(1367u, static_cast<std::uint32_t>(cap * 1.8 * 0.125 / 1316));
  EXPECT_EQ(std::numeric_limits<std::int32_t>::max(), streaming_bit_rate_cap(4000000, 1420));
}

}  // namespace
