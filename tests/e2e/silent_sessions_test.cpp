// The built server program against session requests from addresses that never speak again:
// what a forger can make the server send to an address it names, and whether such requests
// keep real receivers out. Other addresses of 127.0.0.0/8 stand in for the forged ones: a
// socket bound to one sends the request and then only listens.
#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <boost/asio/ip/udp.hpp>

#include "daemon_fixture.h"
#include "tools/receiver/receiver_codec.h"

namespace {

using namespace e2e;
using clock_type = std::chrono::steady_clock;
using udp = boost::asio::ip::udp;

// What the server sends a silent address before it stops: its first limit for an address
// that is not local (128 packets a second) for a second and a half.
constexpr uint64_t kBudgetPackets = 192;

// An address that asks for a session and then says nothing: a socket on 127.0.0.<host>
// sends one request and counts what arrives, on a thread of its own, until destroyed.
// Owner: the test. Threads: the counting thread; the waits and getters are the test's.
class silent_address {
 public:
  silent_address(uint8_t host, uint16_t server_port, const std::string& node,
                 const std::string& path, uint8_t kind)
      : m_socket(m_io,
                 udp::endpoint(
                     boost::asio::ip::make_address_v4("127.0.0." + std::to_string(host)), 0)) {
    // Room for everything the server may send while the thread is descheduled.
    const int size = 8 << 20;
    setsockopt(m_socket.native_handle(), SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    const timeval wait{0, 100000};
    setsockopt(m_socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    rk_tools::download_request r;
    r.node_id = node;
    r.session_id = node + "-session";
    r.kind = kind;
    r.path = path;
    const uint32_t ssrc = 0x51000000u + host;
    m_socket.send_to(boost::asio::buffer(rk_tools::receiver_codec::download(r, 1, ssrc)),
                     udp::endpoint(boost::asio::ip::address_v4::loopback(), server_port));
    m_thread = std::thread([this] { count(); });
  }
  ~silent_address() {
    m_stop = true;
    m_thread.join();
  }

  // The result word of the server's answer; -1 when none came within 10 s.
  int wait_for_answer() {
    std::unique_lock<std::mutex> hold(m_lock);
    m_changed.wait_for(hold, std::chrono::seconds(10), [this] { return m_result >= 0; });
    return m_result;
  }
  // Datagrams other than the answer.
  uint64_t media() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_media;
  }
  // Waits until nothing more has come for half a second; false when media still came after
  // 10 s.
  bool wait_for_quiet() {
    std::unique_lock<std::mutex> hold(m_lock);
    const auto end = clock_type::now() + std::chrono::seconds(10);
    for (uint64_t seen = m_media; clock_type::now() < end; seen = m_media) {
      if (!m_changed.wait_for(hold, std::chrono::milliseconds(500),
                              [&] { return m_media != seen; }))
        return true;
    }
    return false;
  }

 private:
  void count() {
    std::vector<uint8_t> buffer(65536);
    while (!m_stop) {
      const ssize_t n = recv(m_socket.native_handle(), buffer.data(), buffer.size(), 0);
      if (n <= 0) continue;  // the 100 ms receive time-out: see whether to stop
      rk_tools::session_message m;
      rk_tools::open_reply reply;
      const bool answer = rk_tools::receiver_codec::read_message(buffer.data(), n, m) &&
                          rk_tools::receiver_codec::read_open_reply(m, reply);
      std::lock_guard<std::mutex> hold(m_lock);
      if (answer) {
        m_result = static_cast<int>(reply.result);
      } else {
        ++m_media;
      }
      m_changed.notify_all();
    }
  }

  boost::asio::io_context m_io;
  udp::socket m_socket;
  mutable std::mutex m_lock;
  std::condition_variable m_changed;
  int m_result = -1;
  uint64_t m_media = 0;
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

class SilentSessions : public daemon_fixture {};

rk_tools::receiver_settings viewer(const std::string& node) {
  rk_tools::receiver_settings s = play_of("demo.ts", node);
  s.play_ms = 3000;
  return s;
}

// A download asked for from an address that never speaks again: the server streamed to it
// at its limit until the 40 s time-out (40 MB to a local address). Now it sends a second and
// a half at the first limit, and the session ends 10 s after the answer with its line.
// Meanwhile the pump thread does not look for the session's next packet every millisecond:
// the server sleeps as with no client (see EndToEnd.PumpThreadsSleepWhileNothingPlays).
TEST_F(SilentSessions, ASilentAddressGetsTheBudgetAndItsSessionEndsAfterTenSeconds) {
  ASSERT_NO_FATAL_FAILURE(start());
  const pid_t pid = m_daemon->pid();
  silent_address silent(2, udp_port(), "forged", "demo.ts", rk_tools::wire::kKindDownload);
  ASSERT_EQ(silent.wait_for_answer(), 0);
  const auto answered = clock_type::now();
  ASSERT_TRUE(silent.wait_for_quiet()) << silent.media() << " datagrams";
  const int64_t before = sleeps_of(pid);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_LT(sleeps_of(pid) - before, 40) << "with one session that has spent its budget";
  EXPECT_EQ(wait_for_clients(0, std::chrono::seconds(20)), 0) << "the session was still there";
  EXPECT_GE(clock_type::now() - answered, std::chrono::seconds(9));
  EXPECT_LE(silent.media(), kBudgetPackets);
  EXPECT_GE(silent.media(), kBudgetPackets * 2 / 3) << "what a receiver gets at first";
  EXPECT_TRUE(
      log_shows("network_sink::check_connection_status - nothing heard from the "
                "receiver since the answer; TIME OUT id = forged"));
}

// A receiver that speaks first only after the budget is spent (its first keep-alive 3 s
// after the answer, a download of some 4,400 packets at 1,000 a second, whose first 1,500
// are the budget) is held until then, and its keep-alive wakes the pump thread, which had
// stopped passing for the session: the file arrives whole, after the hold.
TEST_F(SilentSessions, AReceiverHeardAfterTheBudgetIsSpentGetsTheRest) {
  const std::string big = m_random + m_random + m_random;
  m_folder.write("vod/big.bin", big);
  ASSERT_NO_FATAL_FAILURE(start());
  rk_tools::receiver_settings late = download_of("big.bin");
  late.keep_alive_ms = 3000;
  // Nor does it ask for a lost number before then: a retransmission request is heard as a
  // keep-alive is, and on a loaded machine the receiver's socket drops some of the first
  // datagrams (each asked for 20 ms later lifted the hold before its time).
  late.arq.request_delay_ms = late.keep_alive_ms;
  std::string data;
  const rk_tools::receiver_report r = receive(late, udp_port(), &data);
  EXPECT_EQ(r.status, rk_tools::receiver_status::complete) << r.message;
  EXPECT_TRUE(data == big) << "received " << data.size() << " bytes of " << big.size();
  // Some 4.4 s at the limit without the hold, 1.5 s more with it.
  EXPECT_GE(r.last_media_ms - r.opened_ms, 5000)
      << "the budget did not hold it; " << r.requested << " numbers asked for";
}

// LIMITS CLIENTS filled by requests from silent addresses refused every real receiver with
// "full" until their time-out. The silent sessions give way once past their first second
// and a half (when a receiver would have spoken; the end of their budget shows it): a
// receiver is admitted at once, and while it plays a further silent request takes another
// silent one's place, never the receiver's.
TEST_F(SilentSessions, SilentSessionsGiveWayToAReceiverWhenTheServerIsFull) {
  ASSERT_NO_FATAL_FAILURE(start(3));
  std::vector<std::unique_ptr<silent_address>> silent;
  for (uint8_t host = 2; host <= 4; ++host) {
    silent.push_back(std::make_unique<silent_address>(host, udp_port(),
                                                      "forged-" + std::to_string(host), "demo.ts",
                                                      rk_tools::wire::kKindDownload));
    ASSERT_EQ(silent.back()->wait_for_answer(), 0) << int(host);
  }
  ASSERT_EQ(wait_for_clients(3, std::chrono::seconds(5)), 3);
  ASSERT_TRUE(silent.back()->wait_for_quiet());

  background_receiver real(viewer("viewer"), udp_port());
  ASSERT_TRUE(real.wait_for_media()) << real.wait_for_end().message;
  silent_address another(5, udp_port(), "forged-5", "demo.ts", rk_tools::wire::kKindDownload);
  EXPECT_EQ(another.wait_for_answer(), 0);
  const rk_tools::receiver_report r = real.wait_for_end();
  EXPECT_EQ(r.status, rk_tools::receiver_status::complete) << r.message;
  EXPECT_FALSE(r.server_stop);
}

// A request from a silent address that named a receiver's node id had the real receiver
// refused as already connected until the time-out. The silent session gives way, once past
// its first second and a half.
TEST_F(SilentSessions, ASilentRequestForAReceiversNodeIdDoesNotKeepItOut) {
  ASSERT_NO_FATAL_FAILURE(start());
  silent_address silent(2, udp_port(), "viewer", "demo.ts", rk_tools::wire::kKindDownload);
  ASSERT_EQ(silent.wait_for_answer(), 0);
  ASSERT_TRUE(silent.wait_for_quiet());
  std::string data;
  const rk_tools::receiver_report r = receive(viewer("viewer"), udp_port(), &data);
  EXPECT_EQ(r.status, rk_tools::receiver_status::complete) << r.message;
  EXPECT_FALSE(data.empty());
}

}  // namespace
