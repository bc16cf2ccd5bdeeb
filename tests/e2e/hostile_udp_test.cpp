// The built server program against what a hostile or merely busy crowd of senders does to
// its public UDP port: floods of refused requests, port tests from one address, more
// receivers than the server can tell apart, and many receivers stopping at the same moment.
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <boost/asio/ip/udp.hpp>

#include "daemon_fixture.h"
#include "fleet_run.h"
#include "support/poll_until.h"
#include "support/temp_folder.h"

namespace {

using namespace e2e;
using rk_tools::playback_command;
using rk_tools::receiver_settings;
using rk_tools::session_fleet;
using clock_type = std::chrono::steady_clock;

class HostileUdp : public daemon_fixture {
 protected:
  // Sends `per_second` datagrams a second for `seconds` from one socket on this thread, each
  // made by `datagram(i)`; returns how many left.
  template <class Make>
  int flood(int per_second, int seconds, Make datagram) const {
    boost::asio::io_context io;
    boost::asio::ip::udp::socket socket(io, boost::asio::ip::udp::v4());
    const boost::asio::ip::udp::endpoint server(boost::asio::ip::address_v4::loopback(),
                                                m_udp_port);
    constexpr int kBatchesPerSecond = 100;
    const int per_batch = per_second / kBatchesPerSecond;
    const auto start = clock_type::now();
    int sent = 0;
    for (int batch = 0; batch < seconds * kBatchesPerSecond; ++batch) {
      for (int i = 0; i < per_batch; ++i) {
        boost::system::error_code ec;
        socket.send_to(boost::asio::buffer(datagram(sent)), server, 0, ec);
        if (!ec) ++sent;
      }
      std::this_thread::sleep_until(start + std::chrono::milliseconds(10 * (batch + 1)));
    }
    return sent;
  }

  // Lets this process open `needed` descriptors (the receivers' sockets of a large fleet);
  // false when the hard limit does not allow it. A server started afterwards inherits it.
  static bool allow_descriptors(rlim_t needed) {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < needed) return false;
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < needed) {
      limit.rlim_cur = needed;
      return setrlimit(RLIMIT_NOFILE, &limit) == 0;
    }
    return true;
  }

  // Adds the receiver of a session paused at once, which only keeps alive.
  static session_fleet::member* add_paused(session_fleet& fleet, const std::string& node,
                                           uint32_t ssrc) {
    receiver_settings s = play_of("demo.ts", node);
    s.ssrc = ssrc;
    playback_command pause;
    pause.what = playback_command::type::pause;
    pause.at_ms = 0;
    s.commands.push_back(pause);
    return fleet.add(s);
  }

  // Adds `count` paused receivers, 64 at a time, each batch answered (opened or refused)
  // before the next is added: only the admission is under test, not a burst of requests.
  static void add_answered(session_fleet& fleet, int count, const std::string& prefix,
                           uint32_t ssrc_base) {
    auto all_answered = [&] {
      for (const auto& m : fleet.members())
        if (!m->session.report().opened && !m->session.finished()) return false;
      return true;
    };
    for (int i = 0; i < count; ++i) {
      ASSERT_NE(add_paused(fleet, prefix + std::to_string(i), ssrc_base + i), nullptr);
      if ((i + 1) % 64 == 0 || i + 1 == count) {
        ASSERT_TRUE(run_until(fleet, std::chrono::seconds(30), all_answered));
      }
    }
  }
};

// A session request (kind 1) with the given SSRC and session message: protocol id, length,
// message id, then `tail`.
std::vector<uint8_t> request(uint32_t ssrc, uint32_t protocol_id, uint32_t message_id,
                             std::vector<uint8_t> tail = {}) {
  std::vector<uint8_t> d = {0x80, 0x60, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00};
  const uint32_t words[] = {ssrc, protocol_id, static_cast<uint32_t>(12 + tail.size()),
                            message_id};
  for (uint32_t w : words)
    for (int shift = 0; shift < 32; shift += 8) d.push_back(static_cast<uint8_t>(w >> shift));
  d.insert(d.end(), tail.begin(), tail.end());
  return d;
}

// A stream plays on while one sender floods the port with requests the server refuses for
// their protocol id, each from a new SSRC, so that no answer serves a repeat: the refusals
// never take the buffers the public socket receives into, and never run out of their own.
// Answered from the receive pool and kept 3 s each, they ran it dry: claims failed by the
// thousand, and reads of the public socket waited a second at a time for a buffer.
TEST_F(HostileUdp, FloodOfRefusedRequestsLeavesAPlayingStreamAlone) {
  ASSERT_NO_FATAL_FAILURE(start(10, "<THREADS><IO>2</IO><VOD>1</VOD></THREADS>\n"));
  receiver_settings s = play_of("demo.ts", "viewer");
  s.play_ms = 6000;  // the flood's 5 s, from the first media on
  background_receiver viewer(s, m_udp_port);
  ASSERT_TRUE(viewer.wait_for_media());
  const int sent = flood(2500, 5, [](int i) {
    return request(0x70000000u + static_cast<uint32_t>(i), 0x0BADF00D, 123);
  });
  const rk_tools::receiver_report r = viewer.wait_for_end();
  EXPECT_GE(sent, 2000 * 5);
  EXPECT_EQ(r.status, rk_tools::receiver_status::complete) << r.message;
  EXPECT_EQ(r.unanswered, 0u) << r.keep_alive_replies << " of " << r.keep_alives
                              << " keep-alives answered";
  EXPECT_GE(r.keep_alive_replies + 1, r.keep_alives);
  const double index_rate = m_demo.transport_stream().size() * 8.0 / kDemoSeconds;
  EXPECT_NEAR(r.bitrate(), index_rate, index_rate * 0.2);
  const std::string log = m_daemon->log_text();
  EXPECT_EQ(log.find("UDPNetwork::receive - No buffers available"), std::string::npos);
  EXPECT_EQ(log.find("out of buffers"), std::string::npos);
}

// Port tests from one address, each a 26-byte request answered with 1352 bytes: a new SSRC
// every time, and one SSRC over and over (whose answer, once kept, served every repeat).
// Only a few answers a second leave, and one line says they are being dropped; unbounded,
// every request was answered.
TEST_F(HostileUdp, PortTestsFromOneAddressGetABoundedNumberOfAnswers) {
  ASSERT_NO_FATAL_FAILURE(start());
  boost::asio::io_context io;
  boost::asio::ip::udp::socket socket(io, {boost::asio::ip::address_v4::loopback(), 0});
  const boost::asio::ip::udp::endpoint server(boost::asio::ip::address_v4::loopback(),
                                              m_udp_port);
  const std::vector<uint8_t> port = {0x1D, 0x08};
  const auto began = clock_type::now();
  for (uint32_t i = 0; i < 100; ++i) {
    const uint32_t ssrc = i % 2 ? 0x7E570000u + i : 0x7E57FFFFu;
    socket.send_to(boost::asio::buffer(request(ssrc, 0xBF4A111E, 107, port)), server);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const auto last_sent = clock_type::now();
  const auto sending = std::chrono::duration_cast<std::chrono::seconds>(last_sent - began);
  // Answers for one more second after the last test (sent over half a second, or longer on a
  // loaded machine: the second counts from the last send, not the first).
  int answers = 0;
  socket.non_blocking(true);
  std::vector<uint8_t> datagram(2048);
  while (clock_type::now() - last_sent < std::chrono::seconds(1)) {
    boost::system::error_code ec;
    const std::size_t n = socket.receive(boost::asio::buffer(datagram), 0, ec);
    if (ec == boost::asio::error::would_block) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    ASSERT_FALSE(ec) << ec.message();
    EXPECT_EQ(n, 1352u);
    ++answers;
  }
  // 4 a second, counted by the clock's seconds: each second the tests reached may have its
  // four (the first and last may be parts of a second).
  EXPECT_GE(answers, 4);
  EXPECT_LE(answers, 4 * (sending.count() + 2));
  // The drops are said once for the run, not once a datagram.
  const std::string dropping = "port tests over 4 a second from one address or 64 in all";
  ASSERT_TRUE(log_shows(dropping));
  const std::string log = m_daemon->log_text();
  int said = 0;
  for (std::size_t at = log.find(dropping); at != std::string::npos;
       at = log.find(dropping, at + 1))
    ++said;
  EXPECT_EQ(said, 1);
}

// LIMITS CLIENTS above the 1024 endpoints the public network tells apart: the start says
// how many clients are admitted, the 1024 sessions are all heard (each answers its
// keep-alives), and the next receiver is told at once that the server is full. Before, the
// 1025th session was answered and then never heard, and ended only at its time-out.
TEST_F(HostileUdp, SessionsBeyondWhatTheNetworkTellsApartAreRefusedAsFull) {
  constexpr int kUsable = 1024;
  // The receivers' sockets, and the server's files for as many sessions, go past the usual
  // 1024 descriptors; the server inherits the raised limit.
  if (!allow_descriptors(4 * kUsable))
    GTEST_SKIP() << "the hard descriptor limit is below what " << kUsable << " sessions need";
  ASSERT_NO_FATAL_FAILURE(start(kUsable + 100));

  session_fleet fleet(loopback(m_udp_port));
  ASSERT_NO_FATAL_FAILURE(add_answered(fleet, kUsable, "crowd-", 0x43000000u));
  int opened = 0;
  for (const auto& m : fleet.members()) opened += m->session.report().opened;
  ASSERT_EQ(opened, kUsable);

  session_fleet::member* late = add_paused(fleet, "crowd-late", 0x43000000u + kUsable);
  ASSERT_NE(late, nullptr);
  ASSERT_TRUE(
      run_until(fleet, std::chrono::seconds(10), [&] { return late->session.finished(); }));
  EXPECT_EQ(late->session.report().status, rk_tools::receiver_status::refused)
      << late->session.report().message;
  EXPECT_EQ(late->session.report().reply.result, 3u) << late->session.report().message;

  // Every session of the crowd is still heard: each has its keep-alives answered.
  std::vector<uint64_t> replies;
  for (const auto& m : fleet.members()) replies.push_back(m->session.report().keep_alive_replies);
  auto all_answered_again = [&] {
    for (int i = 0; i < kUsable; ++i)
      if (fleet.members()[i]->session.report().keep_alive_replies <= replies[i]) return false;
    return true;
  };
  EXPECT_TRUE(run_until(fleet, std::chrono::seconds(15), all_answered_again));
  int ended = 0;
  for (int i = 0; i < kUsable; ++i) ended += fleet.members()[i]->session.finished();
  EXPECT_EQ(ended, 0);
  EXPECT_EQ(clients(), kUsable);
  fleet.abort_all("done");
  EXPECT_TRUE(
      log_shows("LIMITS CLIENTS 1124 is more than the server can tell apart: at most "
                "1024 clients are admitted"));
  EXPECT_TRUE(log_shows("server_standalone::on_download_request - no room"));
}

// 250 receivers that stop at the same moment all end their sessions then, not 40 s later
// when the server gives up on their silence. The kernel's default receive queue holds about
// 250 small datagrams: with it, some 200 of the sessions lingered.
TEST_F(HostileUdp, TwoHundredFiftyStopsAtOnceEndTwoHundredFiftySessions) {
  constexpr int kSessions = 250;
  ASSERT_NO_FATAL_FAILURE(start(kSessions));
  session_fleet fleet(loopback(m_udp_port));
  auto all_open = [&] {
    for (const auto& m : fleet.members())
      if (!m->session.report().opened) return false;
    return true;
  };
  // Opened 25 at a time: a loaded machine (or a sanitizer) may not admit 250 within the 3 s
  // a receiver repeats its request; only the stops are to come at once.
  constexpr int kBatch = 25;
  for (int i = 0; i < kSessions; ++i) {
    receiver_settings s = play_of("demo.ts", "stopper-" + std::to_string(i));
    s.ssrc = 0x53000000u + static_cast<uint32_t>(i);
    // Each stop in five copies, as the server sends its own: the burst is 1250 datagrams.
    s.stop_copies = 5;
    // Paused at once: the sessions only keep alive, so the stops alone make the burst.
    playback_command pause;
    pause.what = playback_command::type::pause;
    pause.at_ms = 0;
    s.commands.push_back(pause);
    ASSERT_NE(fleet.add(s), nullptr);
    if ((i + 1) % kBatch == 0) {
      ASSERT_TRUE(run_until(fleet, std::chrono::seconds(30), all_open));
    }
  }
  ASSERT_EQ(clients(), kSessions);
  if (m_daemon->log_text().find("UDPSingleSocketProvider::Create: receive buffer is") !=
      std::string::npos) {
    GTEST_SKIP() << "the kernel grants the public socket a smaller receive buffer than the "
                    "server asks for (net.core.rmem_max, and no right to force it)";
  }

  int ended_before = 0;
  for (const auto& m : fleet.members()) ended_before += m->session.finished();
  fleet.abort_all("all at once");
  // Well within the 40 s after which the server gives up on a silent session.
  EXPECT_EQ(wait_for_clients(0, std::chrono::seconds(20)), 0)
      << "sessions whose stop was lost linger until the 40 s time-out; " << ended_before
      << " receivers had ended before";
}

// A port test from a receiver's address is answered within a second while 400 forged
// addresses send port tests by the thousand a second: the receiver downloaded a file just
// before, and the answers in all are spread over each second with a share kept for
// addresses that had a session. The forged addresses get no more than the bound. Before, the
// second's 64 answers all went to the flood in its first milliseconds, and the receiver's
// tests went unanswered.
TEST_F(HostileUdp, AReceiversPortTestIsAnsweredInAFloodOfForgedOnes) {
  ASSERT_NO_FATAL_FAILURE(start());
  const rk_tools::receiver_report downloaded =
      receive(download_of("random.bin"), m_udp_port, nullptr);
  ASSERT_EQ(downloaded.status, rk_tools::receiver_status::complete) << downloaded.message;

  using boost::asio::ip::udp;
  const udp::endpoint server(boost::asio::ip::address_v4::loopback(), m_udp_port);
  const std::vector<uint8_t> port = {0x1D, 0x08};
  constexpr int kForged = 400;
  boost::asio::io_context io;
  std::vector<std::unique_ptr<udp::socket>> forged;
  for (uint32_t i = 0; i < kForged; ++i) {
    // 127.0.1.0 on: the loopback network, none of them the receiver's 127.0.0.1.
    const boost::asio::ip::address_v4 from(0x7F000100u + i);
    forged.push_back(std::make_unique<udp::socket>(io, udp::endpoint(from, 0)));
    forged.back()->non_blocking(true);
  }
  std::atomic<bool> flooding{true};
  std::atomic<int> sent{0};
  const auto flood_began = clock_type::now();
  std::thread flood([&] {
    // 10,000 a second, in batches of 100 every 10 ms, for at most 15 s.
    for (int batch = 0; flooding && batch < 1500; ++batch) {
      for (int i = 0; i < 100; ++i) {
        const int n = sent.load();
        boost::system::error_code ec;
        forged[n % kForged]->send_to(
            boost::asio::buffer(
                request(0x7E570000u + static_cast<uint32_t>(n), 0xBF4A111E, 107, port)),
            server, 0, ec);
        if (!ec) ++sent;
      }
      std::this_thread::sleep_until(flood_began + std::chrono::milliseconds(10 * (batch + 1)));
    }
  });
  poll_until(std::chrono::seconds(10), std::chrono::milliseconds(10),
             [&] { return sent >= 2000; });

  udp::socket receiver(io, udp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
  receiver.non_blocking(true);
  std::vector<uint8_t> datagram(2048);
  int answered = 0;
  constexpr int kTests = 5;
  const auto tests_began = clock_type::now();
  for (uint32_t test = 0; test < kTests; ++test) {
    // Three a second, within what one address is answered.
    std::this_thread::sleep_until(tests_began + std::chrono::milliseconds(333 * test));
    receiver.send_to(boost::asio::buffer(request(0x5EA10000u + test, 0xBF4A111E, 107, port)),
                     server);
    boost::system::error_code ec;
    const bool got = poll_until(std::chrono::seconds(1), std::chrono::milliseconds(5), [&] {
      const std::size_t n = receiver.receive(boost::asio::buffer(datagram), 0, ec);
      if (ec == boost::asio::error::would_block) ec.clear();
      return ec || n == 1352;
    });
    ASSERT_FALSE(ec) << ec.message();
    answered += got;
  }
  flooding = false;
  flood.join();
  const double seconds = std::chrono::duration<double>(clock_type::now() - flood_began).count();
  EXPECT_EQ(answered, kTests) << "the receiver's tests answered within a second each";
  EXPECT_GE(sent / seconds, 2000.0) << "the flood was too thin to prove anything";

  int forged_answers = 0;
  for (auto& socket : forged) {
    for (;;) {
      boost::system::error_code ec;
      socket->receive(boost::asio::buffer(datagram), 0, ec);
      if (ec) break;
      ++forged_answers;
    }
  }
  // The share everyone has, in each second the flood reached.
  EXPECT_LE(forged_answers, 48 * (static_cast<int>(seconds) + 2));
  EXPECT_GE(forged_answers, 1);
  EXPECT_TRUE(log_shows("port tests over 4 a second from one address or 64 in all"));
}

// LIMITS CLIENTS 1024 on a server whose open files are limited to 1024, soft and hard: it
// admits as many sessions as its descriptors leave room for after a reserve, says how many
// at start, and refuses the rest as full, each told with result 3; its status API answers
// all the while. Before, the sessions took every descriptor: requests failed with "failed to
// init file for streaming" and the status API timed out.
TEST_F(HostileUdp, UnderALimitOf1024OpenFilesTheExcessIsRefusedAsFullAndTheStatusAnswers) {
  constexpr int kClients = 1024;
  if (!allow_descriptors(4 * kClients))
    GTEST_SKIP() << "the hard descriptor limit is below what " << kClients << " receivers need";
  m_launch.soft_descriptors = m_launch.hard_descriptors = 1024;
  ASSERT_NO_FATAL_FAILURE(start(kClients));

  session_fleet fleet(loopback(m_udp_port));
  ASSERT_NO_FATAL_FAILURE(add_answered(fleet, kClients, "full-", 0x44000000u));
  int opened = 0, refused_full = 0;
  for (const auto& m : fleet.members()) {
    const rk_tools::receiver_report& r = m->session.report();
    opened += r.opened;
    refused_full += r.status == rk_tools::receiver_status::refused && r.reply.result == 3u;
  }
  EXPECT_EQ(opened + refused_full, kClients) << "every request opened or refused as full";
  for (int i = 0; i < 5; ++i) EXPECT_EQ(clients(), opened) << "the status API answers";
  fleet.abort_all("done");
  EXPECT_EQ(m_daemon->log_text().find("failed to init file"), std::string::npos);

  // As many as the start said; the reserve and what the server holds at start leave some
  // 150 of the 1024 descriptors out of the sessions' reach.
  const std::string said = "open files are limited to 1024 (ulimit -n): at most " +
                           std::to_string(opened) +
                           " clients are admitted, not the 1024 of LIMITS CLIENTS";
  EXPECT_TRUE(log_shows(said));
  EXPECT_GE(opened, 800);
  EXPECT_LE(opened, 1024 - 128);
  EXPECT_TRUE(log_shows("server_standalone::on_download_request - no room in the open files: " +
                        std::to_string(opened) +
                        " clients hold what the limit (ulimit -n) leaves"));
}

// A soft limit below what the most sessions need is raised to the hard limit at start.
TEST_F(HostileUdp, TheLimitOnOpenFilesIsRaisedTowardTheHardLimit) {
  m_launch.soft_descriptors = 1024;
  m_launch.hard_descriptors = 1500;
  ASSERT_NO_FATAL_FAILURE(start(100));
  EXPECT_TRUE(log_shows("relaykeeper - open files: the limit is raised from 1024 to 1500"));
  const std::string limits = read_text("/proc/" + std::to_string(m_daemon->pid()) + "/limits");
  EXPECT_NE(limits.find("Max open files            1500                 1500"), std::string::npos)
      << limits;
}

}  // namespace
