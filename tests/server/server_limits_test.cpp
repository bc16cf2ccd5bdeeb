#include "server/server_limits.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace {

using namespace server_limits;

TEST(ServerLimits, ThreadCountsStayBetweenOneAnd64) {
  const struct {
    int configured, used;
  } cases[] = {{-5, 1},
               {0, 1},
               {1, 1},
               {8, 8},
               {64, 64},
               {65, 64},
               {std::numeric_limits<int>::max(), 64},
               {std::numeric_limits<int>::min(), 1}};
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

TEST(ServerLimits, ClientsUpToWhatTheNetworkTellsApart) {
  EXPECT_EQ(0u, usable_clients(0));
  EXPECT_EQ(100u, usable_clients(100));
  EXPECT_EQ(1024u, usable_clients(1024));
  EXPECT_EQ(1024u, usable_clients(1025));
  EXPECT_EQ(1024u, usable_clients(std::numeric_limits<std::uint32_t>::max()));
}

// What the open files leave for sessions once the descriptors in use and the reserve are set
// aside; never below none, never above what the network tells apart.
TEST(ServerLimits, SessionsTheOpenFilesLeaveRoomFor) {
  const struct {
    const char* name;
    std::int64_t limit, open;
    std::uint32_t sessions;
  } cases[] = {
      {"the usual 1024", 1024, 20, 1024 - 20 - 128},
      {"what is wanted, a few open", kDescriptorsWanted, 20, 1024},
      {"room for one", 20 + 128 + 1, 20, 1},
      {"the reserve only", 20 + 128, 20, 0},
      {"less than open", 10, 20, 0},
      {"open not counted", 1024, -1, 1024 - 32 - 128},
      {"limit unknown", -1, 20, 1024},
      {"no limit", std::numeric_limits<std::int64_t>::max(), 20, 1024},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.sessions, descriptor_sessions(c.limit, c.open)) << c.name;
}

// One answer per session opened within a few seconds, the refusals kept and those on their
// way out.
TEST(ServerLimits, AnswerBuffersFollowTheClients) {
  EXPECT_EQ(10u + 64 + 64, answer_buffers(10));
  EXPECT_EQ(1024u + 64 + 64, answer_buffers(5000));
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

TEST(ServerLimits, BitRateCapIsTheLastRateThatSetUpGrantsNoMoreFor) {
  const struct {
    std::uint32_t granted, payload;
    bool download;
  } cases[] = {{1367, 1316, false}, {8192, 1316, false}, {1, 1420, false},
               {704, 1420, true},   {32768, 1420, true}, {1, 1420, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.granted);
    const std::int32_t cap = bit_rate_cap(c.granted, c.payload, c.download);
    // The packet-rate formulas of streaming and download set-up.
    const auto grant = [&](double rate) {
      return static_cast<std::uint32_t>(c.download ? rate * 0.125 / c.payload + 0.5
                                                   : rate * 1.8 * 0.125 / c.payload);
    };
    EXPECT_EQ(c.granted, grant(cap));
    EXPECT_EQ(c.granted + 1, grant(cap + 1.0));
  }
  // 8 Mbit/s streamed in 1316-byte payloads was granted 1367: the cap does not go below it.
  EXPECT_GE(bit_rate_cap(1367, 1316, false), 8000000);
  EXPECT_GE(bit_rate_cap(704, 1420, true), 8000000);
  EXPECT_EQ(std::numeric_limits<std::int32_t>::max(), bit_rate_cap(4000000, 1420, false));
}

}  // namespace
