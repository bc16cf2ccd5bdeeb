// The receiver and the relay over real sockets on 127.0.0.1.
#include <poll.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "scripted_server.h"
#include "support/poll_until.h"
#include "tools/receiver/udp_receiver.h"
#include "tools/relay/lossy_relay.h"

namespace {

using boost::asio::ip::udp;
const auto kLoopback = boost::asio::ip::address_v4::loopback();

// Gives the same bytes for the same size, so sent and received data can be compared whole. Adding
// i / 1420 shifts each block of 1420 by 213 from the one before (7 * 1420 + 1, modulo 256); equal
// blocks are then 256 apart instead of 64, and a block delivered in the wrong place is likely to
// show.
std::string make_file(size_t size) {
  std::string f(size, '\0');
  for (size_t i = 0; i < size; ++i) f[i] = static_cast<char>((i * 7 + i / 1420) & 0xFF);
  return f;
}

// Short waits keep the lossy run quick. With a request every 50 ms and up to 100 of them, a packet
// is asked for over about 5 s before it is given up, so even heavy loss should end with nothing
// missing.
rk_tools::receiver_settings download_settings() {
  rk_tools::receiver_settings s;
  s.path = "file.bin";
  s.arq.request_delay_ms = 5;
  s.arq.retry_ms = 50;
  s.arq.max_requests = 100;
  return s;
}

// Runs the receiver on the calling thread and returns once the run has ended. Payload is appended
// to data, which is not cleared first, so callers pass an empty string.
rk_tools::receiver_report download(uint16_t port, std::string& data) {
  rk_tools::udp_receiver receiver(
      download_settings(), {kLoopback, port},
      [&data](const uint8_t* d, size_t n) { data.append(reinterpret_cast<const char*>(d), n); });
  return receiver.run(15000);
}

TEST(Loopback, ReceiverDownloadsAFileAndStops) {
  const std::string file = make_file(100 * 1420 + 77);
  scripted_server server(file);
  std::string data;
  const rk_tools::receiver_report r = download(server.port(), data);
  EXPECT_EQ(r.status, rk_tools::receiver_status::complete) << r.message;
  EXPECT_EQ(data, file);
  EXPECT_EQ(r.payload_bytes, file.size());
  EXPECT_EQ(r.reply.file_size, file.size());
  // The stop leaves last; the server sees it unless the kernel drops it, which loopback
  // does not do at this rate.
  EXPECT_TRUE(poll_until(std::chrono::seconds(10), std::chrono::milliseconds(1),
                         [&] { return server.stop_seen(); }));
}

// The receiver talks to the relay's port and the relay to the server's. Only the down direction,
// from server to receiver, is spoiled; requests travel up with the default settings.
TEST(Loopback, ReceiverRecoversEverythingThroughALossyRelay) {
  const std::string file = make_file(300 * 1420 + 5);
  scripted_server server(file);
  rk_tools::relay_settings rs;
  rs.server = {kLoopback, server.port()};
  rs.down.loss = 0.15;
  rs.down.burst_rate = 0.02;
  rs.down.duplicate = 0.05;
  rs.down.reorder = 0.05;
  // A fixed seed makes the relay draw the same random choices, though which datagram meets which
  // choice still depends on when re-sent packets arrive.
  rs.down.seed = 11;
  rk_tools::lossy_relay relay(rs);
  relay.start();
  std::string data;
  const rk_tools::receiver_report r = download(relay.port(), data);
  // Stopped before its counters are read, so they no longer change.
  relay.stop();
  EXPECT_EQ(r.status, rk_tools::receiver_status::complete) << r.message;
  EXPECT_EQ(data, file);
  // The checks from here on show that the path was really exercised: something was dropped, the
  // server sent it again, and the receiver got it back. Without them a relay that spoiled nothing
  // would pass too.
  EXPECT_GT(relay.down().dropped, 0u);
  EXPECT_GT(r.recovered, 0u);
  EXPECT_GT(server.resent(), 0);
  EXPECT_EQ(r.lost, 0u);
}

// Raw datagrams through the relay: what it lets pass arrives, answers find their way back.
TEST(Loopback, RelayForwardsBothWaysAndCountsWhatItDrops) {
  boost::asio::io_context io;
  // Port 0 lets the kernel pick a free port, which local_endpoint() then tells.
  udp::socket server(io, {kLoopback, 0});
  udp::socket client(io, {kLoopback, 0});
  rk_tools::relay_settings rs;
  rs.server = server.local_endpoint();
  // About 50 of the 200 datagrams should be dropped. The check for more than 25 below leaves a
  // wide margin.
  rs.up.loss = 0.25;
  rs.up.seed = 9;
  rk_tools::lossy_relay relay(rs);
  relay.start();
  const udp::endpoint relay_at(kLoopback, relay.port());

  constexpr int kSent = 200;
  for (int i = 0; i < kSent; ++i) {
    // The number travels low byte first, since one byte cannot hold 199 and more after it: 300
    // would be 2C 01.
    const uint8_t d[2] = {static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8)};
    client.send_to(boost::asio::buffer(d), relay_at);
  }
  // Waits up to 5 s for one datagram and returns false if none comes. The buffer is first made
  // large enough, then cut to the size received, so out holds just the datagram; from gets its
  // sender.
  auto receive = [](udp::socket& s, std::vector<uint8_t>& out, udp::endpoint& from) {
    pollfd p{s.native_handle(), POLLIN, 0};
    if (::poll(&p, 1, 5000) <= 0) return false;
    out.resize(2048);
    out.resize(s.receive_from(boost::asio::buffer(out), from));
    return true;
  };
  // The relay has seen every datagram once the server got what passed; wait for that.
  std::vector<uint8_t> d;
  udp::endpoint from;
  int got = 0;
  int last = -1;
  bool in_order = true;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Both conditions are needed. The relay may have seen all 200 while some still wait in the
  // server's socket, and got may match passed for a moment while the relay is still working.
  while (std::chrono::steady_clock::now() < deadline &&
         (relay.up().seen < kSent || got < static_cast<int>(relay.up().passed))) {
    if (!receive(server, d, from)) break;
    const int n = d[0] | (d[1] << 8);
    // Numbers may be missing but must rise strictly, so a repeated datagram fails this as well as
    // a late one.
    in_order = in_order && n > last;
    last = n;
    ++got;
  }
  EXPECT_EQ(relay.up().seen, static_cast<uint64_t>(kSent));
  EXPECT_EQ(got, static_cast<int>(relay.up().passed));
  EXPECT_EQ(relay.up().passed + relay.up().dropped, static_cast<uint64_t>(kSent));
  EXPECT_GT(relay.up().dropped, 25u);
  EXPECT_TRUE(in_order);

  // The last sender the server saw is the relay's server side. It is copied because the next
  // receive overwrites from.
  const udp::endpoint relay_back = from;
  const uint8_t answer[3] = {'o', 'k', '!'};
  server.send_to(boost::asio::buffer(answer), relay_back);
  ASSERT_TRUE(receive(client, d, from));
  EXPECT_EQ(d, (std::vector<uint8_t>{'o', 'k', '!'}));
  EXPECT_EQ(from, relay_at) << "answers come from the port the receiver sent to";
  EXPECT_EQ(relay.down().passed, 1u);

  // Another address talking to the relay's server side is turned away.
  udp::socket stranger(io, {boost::asio::ip::make_address_v4("127.0.0.2"), 0});
  stranger.send_to(boost::asio::buffer(answer), relay_back);
  // The relay counts on its own thread, so the test waits for the counter to move before checking
  // its value.
  poll_until(std::chrono::seconds(10), std::chrono::milliseconds(1),
             [&] { return relay.refused() != 0; });
  EXPECT_EQ(relay.refused(), 1u);
  // Still the one answer from before: a refused datagram is not counted as seen.
  EXPECT_EQ(relay.down().seen, 1u);
  relay.stop();
}

// Counters are read on other threads while the relay's thread forwards and spoils.
TEST(Loopback, RelayStressCountersWhileForwarding) {
  boost::asio::io_context io;
  udp::socket server(io, {kLoopback, 0});
  rk_tools::relay_settings rs;
  rs.server = server.local_endpoint();
  rs.up.loss = 0.1;
  rs.up.duplicate = 0.1;
  rs.up.reorder = 0.1;
  rk_tools::lossy_relay relay(rs);
  relay.start();
  constexpr int kSenders = 2, kEach = 1000;
  std::atomic<bool> done{false};
  // Reads all the while the relay works. The number seen must not go back; the other two calls are
  // made only for the access itself, and their results are dropped.
  std::thread reader([&] {
    uint64_t last = 0;
    while (!done) {
      const rk_tools::loss_counters up = relay.up();
      EXPECT_GE(up.seen, last);
      last = up.seen;
      relay.down();
      relay.refused();
    }
  });
  std::vector<std::thread> senders;
  for (int t = 0; t < kSenders; ++t)
    senders.emplace_back([&io, &relay] {
      udp::socket s(io, {kLoopback, 0});
      const uint8_t d[4] = {1, 2, 3, 4};
      for (int i = 0; i < kEach; ++i)
        s.send_to(boost::asio::buffer(d), {kLoopback, relay.port()});
    });
  for (std::thread& t : senders) t.join();
  // Loopback may drop under load: wait for what arrives, not for all of it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  uint64_t seen = 0;
  // Ends in one of three ways: all 2000 datagrams were seen, nothing moved for 200 ms, or 10 s
  // passed. Reading from the server's socket meanwhile keeps its buffer from filling up.
  while (std::chrono::steady_clock::now() < deadline) {
    const uint64_t now_seen = relay.up().seen;
    if (now_seen == kSenders * kEach) break;
    pollfd p{server.native_handle(), POLLIN, 0};
    if (::poll(&p, 1, 200) > 0) {
      std::vector<uint8_t> sink(64);
      server.receive(boost::asio::buffer(sink));
    } else if (now_seen == seen) {
      break;  // nothing moved for 200 ms: whatever was lost stays lost
    }
    seen = now_seen;
  }
  // Has to come before the join, as the reader loops until it sees this flag.
  done = true;
  reader.join();
  // After the stop no datagram is halfway through, so the sum below can be exact. Copies the relay
  // makes are not part of passed.
  relay.stop();
  const rk_tools::loss_counters up = relay.up();
  EXPECT_GT(up.seen, 0u);
  EXPECT_EQ(up.passed + up.dropped, up.seen);
}

TEST(Loopback, RelayRefusesServersOffTheLoopback) {
  rk_tools::relay_settings rs;
  rs.server = {boost::asio::ip::make_address("192.0.2.1"), 2077};
  EXPECT_THROW(rk_tools::lossy_relay relay(rs), std::invalid_argument);
}

TEST(Loopback, CancelEndsARunFromAnotherThread) {
  boost::asio::io_context io;
  udp::socket silent(io, {kLoopback, 0});  // takes the request and never answers
  rk_tools::receiver_settings s = download_settings();
  // No sink is given, as no payload can come from a socket that never answers.
  rk_tools::udp_receiver receiver(s, silent.local_endpoint(), nullptr);
  std::thread canceller([&receiver, &silent] {
    // Waits for the request without reading it; its arrival alone is the signal.
    pollfd p{silent.native_handle(), POLLIN, 0};
    ::poll(&p, 1, 5000);  // the request has gone out: the run is under way
    receiver.cancel();
  });
  const rk_tools::receiver_report r = receiver.run(30000);
  canceller.join();
  EXPECT_EQ(r.status, rk_tools::receiver_status::no_answer);
  // The message is what tells a cancelled run from one whose server just stayed silent, since the
  // status does not mention the cancel.
  EXPECT_EQ(r.message, "cancelled");
}

}  // namespace
