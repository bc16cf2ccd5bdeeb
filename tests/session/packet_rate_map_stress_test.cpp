#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include <boost/asio/ip/address_v4.hpp>

#include "session/packet_rate_control.h"
#include "session/packet_rate_map.h"

namespace {

// Sessions of many clients start and adapt at once on the I/O threads, all through the one
// map: run under ThreadSanitizer.
TEST(PacketRateMapStress, SixteenThreadsOfSessionsShareTheMap) {
  packet_rate_map map(64);  // small, so that evictions race the writes too
  constexpr int kThreads = 16;
  constexpr int kRounds = 400;
  std::atomic<bool> go{false};
  std::atomic<int> out_of_bounds{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      while (!go.load()) std::this_thread::yield();
      for (int i = 0; i < kRounds; ++i) {
        const uint32_t client = 0x0A000000u + uint32_t((t * 7 + i) % 100);
        packet_rate_control control(map);
        const int64_t start = 1000000 * int64_t(i + 1);
        control.begin(boost::asio::ip::address_v4(client), start);
        control.set_maximum(4096);
        packet_rate_control::keepalive k;
        k.now = start + 2000000;
        k.rate = uint32_t(i * 37 % 5000);
        k.packets = 100;
        k.previous_packets = i % 2 ? 0 : 50;
        k.received = 50;
        k.flow = 0;
        control.on_keepalive(k, true);
        if (control.limit() < 2 || control.limit() > 4096) ++out_of_bounds;
        if (auto v = map.find(client)) {
          if (*v > 4096) ++out_of_bounds;
        }
      }
    });
  }
  go = true;
  for (auto& th : threads) th.join();
  EXPECT_EQ(out_of_bounds.load(), 0);
  EXPECT_LE(map.size(), 64u);
}

}  // namespace
