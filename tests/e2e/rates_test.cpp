// What the built server sends and what it says it sent, measured at the test receiver over
// loopback: the stream's rate right after a pause, at play rates 0.5 and 2.0, and the sent
// packets and bytes that a download's keep-alive replies, the client statistics page and
// the status API report.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <boost/asio/ip/udp.hpp>

#include "daemon_fixture.h"
#include "support/poll_until.h"
#include "tools/receiver/udp_receiver.h"

namespace {

using namespace e2e;
using rk_tools::playback_command;
using rk_tools::receiver_report;
using rk_tools::receiver_settings;
using rk_tools::receiver_status;

const auto kLoopback = boost::asio::ip::address_v4::loopback();
constexpr double kIpUdpBytes = 28;  // what the server counts for each datagram's headers

// The receiver's clock (udp_receiver's): steady milliseconds.
int64_t steady_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// One session on a thread of its own that notes when each payload byte arrived in order.
// Owner: the test. Threads: the receiver's; the results are read after join().
class timed_session {
 public:
  timed_session(receiver_settings settings, uint16_t port, int64_t time_limit_ms)
      : m_receiver(std::move(settings), {kLoopback, port},
                   [this](const uint8_t*, size_t n) {
                     std::lock_guard<std::mutex> hold(m_lock);
                     m_arrivals.emplace_back(steady_ms(), n);
                   }),
        m_thread([this, time_limit_ms] { m_report = m_receiver.run(time_limit_ms); }) {}
  ~timed_session() { join(); }

  const receiver_report& join() {
    if (m_thread.joinable()) m_thread.join();
    return m_report;
  }
  void cancel() { m_receiver.cancel(); }

  // Payload bits per second that arrived between the two times of the receiver's clock.
  double rate(int64_t from_ms, int64_t to_ms) {
    std::lock_guard<std::mutex> hold(m_lock);
    uint64_t bytes = 0;
    for (const auto& [at, n] : m_arrivals)
      if (at >= from_ms && at < to_ms) bytes += n;
    return static_cast<double>(bytes) * 8000.0 / static_cast<double>(to_ms - from_ms);
  }

 private:
  rk_tools::udp_receiver m_receiver;
  std::mutex m_lock;
  std::vector<std::pair<int64_t, size_t>> m_arrivals;
  receiver_report m_report;
  std::thread m_thread;
};

// The streams play "heavy.ts", the demo stream padded to 2 Mbit/s (190 packets a second):
// the source sends in batches of 20 packets, and a light stream's batches are too far apart
// to measure a rate over two seconds.
class Rates : public daemon_fixture {
 protected:
  static constexpr int kHeavySeconds = 20;

  void SetUp() override {
    daemon_fixture::SetUp();
    std::string error;
    ASSERT_TRUE(m_heavy.write(folder() / "vod/heavy.ts", error)) << error;
  }

  // The bit rate of the stream as its index gives it.
  double index_rate() const { return m_heavy.transport_stream().size() * 8.0 / kHeavySeconds; }

  const demo_stream m_heavy{kHeavySeconds, 2000};
};

// The number after `name` in the text, or -1.
int64_t number_after(const std::string& text, const std::string& name) {
  const size_t at = text.find(name);
  if (at == std::string::npos) return -1;
  return std::strtoll(text.c_str() + at + name.size(), nullptr, 10);
}

// During a pause the receiver reports that nothing arrived, and the first report after the
// resume covers the pause: adapting to them cut the limit to a quarter of what the stream
// needs, 0.84 of the index rate 5 s after the resume.
TEST_F(Rates, StreamIsBackAtItsRateRightAfterAPause) {
  ASSERT_NO_FATAL_FAILURE(start());
  constexpr int64_t kPauseAt = 2000, kPauseMs = 2900, kMeasureMs = 2000;
  receiver_settings s = play_of("heavy.ts", "pauser");
  s.commands = {{playback_command::type::pause, 0, kPauseAt},
                {playback_command::type::resume, 0, kPauseAt + kPauseMs}};
  s.play_ms = kPauseAt + kPauseMs + kMeasureMs + 300;
  timed_session session(s, udp_port(), 60000);
  const receiver_report& r = session.join();
  ASSERT_EQ(r.status, receiver_status::complete) << r.message;
  ASSERT_EQ(r.commands.size(), 2u);
  for (const rk_tools::command_outcome& c : r.commands) EXPECT_EQ(c.result, 0);
  const int64_t resumed = r.commands[1].sent_ms;
  const double rate = session.rate(resumed, resumed + kMeasureMs);
  EXPECT_GE(rate, 0.9 * index_rate()) << "over the " << kMeasureMs << " ms after the resume";
}

// Both at once on one server. At 2.0 the source paces at twice the stream's rate, but the
// session may send no more than 1.8 times the packets the stream needs (its maximal packet
// rate), so 2.0 is delivered as 1.8.
TEST_F(Rates, PlayRatesHalfAndDoubleReachTheReceiver) {
  ASSERT_NO_FATAL_FAILURE(start());
  constexpr int64_t kSettleMs = 1500, kPlayMs = 4500;
  const auto at_rate = [](const char* node, float rate) {
    receiver_settings s = play_of("heavy.ts", node);
    s.play_rate = rate;
    s.commands = {{playback_command::type::rate, rate, 0}};
    s.play_ms = kPlayMs;
    return s;
  };
  timed_session half(at_rate("half", 0.5f), udp_port(), 60000);
  timed_session twice(at_rate("twice", 2.0f), udp_port(), 60000);
  for (timed_session* session : {&half, &twice}) {
    const receiver_report& r = session->join();
    ASSERT_EQ(r.status, receiver_status::complete) << r.message;
  }
  const auto measured = [&](timed_session& session) {
    const int64_t opened = session.join().opened_ms;
    return session.rate(opened + kSettleMs, opened + kPlayMs) / index_rate();
  };
  const double slow = measured(half);
  const double fast = measured(twice);
  EXPECT_NEAR(slow, 0.5, 0.06) << "of the index rate";
  EXPECT_NEAR(fast, 1.8, 0.12) << "of the index rate";
  EXPECT_LT(fast, 1.95) << "held to the session's maximal packet rate";
}

// What the receiver got, to set beside what the server says it sent. The server counts every
// datagram it sent, with 28 bytes of IP and UDP headers; on a loaded machine the kernel may
// drop some on the way, each of which the receiver saw as a gap.
struct arrived {
  double packets = 0, bytes = 0, lost = 0;

  arrived& operator+=(const arrived& other) {
    packets += other.packets;
    bytes += other.bytes;
    lost += other.lost;
    return *this;
  }
};

arrived all_of(const receiver_report& r) {
  return {double(r.media_packets), double(r.media_bytes), double(r.gaps)};
}

// Within 3 % of what arrived, with room for what was lost on the way.
::testing::AssertionResult agrees(const char* what, double packets, double kbytes,
                                  const arrived& a) {
  const double per_packet = a.packets > 0 ? a.bytes / a.packets + kIpUdpBytes : 0;
  const double bytes = a.bytes + kIpUdpBytes * a.packets;
  const bool fits = packets >= a.packets * 0.97 && packets <= (a.packets + a.lost) * 1.03 &&
                    kbytes * 1000 >= bytes * 0.97 &&
                    kbytes * 1000 <= (bytes + a.lost * per_packet) * 1.03;
  if (fits) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << what << ": " << packets << " packets, " << kbytes << " kB; the receiver got "
         << a.packets << " packets, " << bytes / 1000 << " kB, and missed " << a.lost;
}

// The keep-alive replies of a download, the client statistics page and the status API say
// what the receiver got; every one of them said 0.
TEST_F(Rates, ADownloadReportsWhatItSent) {
  ASSERT_NO_FATAL_FAILURE(start());

  // A download paused once it is under way: what the page shows stays what arrived.
  receiver_settings paused = download_of("random.bin");
  paused.node_id = "paused-download";
  paused.commands = {{playback_command::type::pause, 0, -1, 300}};
  timed_session first(paused, udp_port(), 60000);
  std::string stats;
  int64_t shown_packets = -1, shown_kbytes = -1;
  int unchanged = 0;  // reads 500 ms apart; the page changes with each keep-alive (1 s)
  poll_until(std::chrono::seconds(20), std::chrono::milliseconds(500), [&] {
    stats = page("/vorn/clients_stats.xml?id=paused-download");
    const size_t sent = stats.find("<Sent>");
    if (sent == std::string::npos) return false;
    const int64_t packets = number_after(stats.substr(sent), "<Name>Packets</Name><Value>");
    unchanged = packets > 0 && packets == shown_packets ? unchanged + 1 : 0;
    shown_packets = packets;
    shown_kbytes = number_after(stats.substr(sent), "<Name>KBytes</Name><Value>");
    return unchanged >= 3;
  });
  first.cancel();
  const receiver_report& p = first.join();
  ASSERT_GT(shown_packets, 0) << stats;
  EXPECT_TRUE(agrees("the client statistics page", shown_packets, shown_kbytes, all_of(p)));

  // A whole download: its last keep-alive reply against what had arrived by then.
  const receiver_report d = receive(download_of("random.bin"), udp_port(), nullptr);
  ASSERT_EQ(d.status, receiver_status::complete) << d.message;
  ASSERT_GT(d.keep_alive_replies, 0u);
  const arrived by_reply{double(d.media_packets_at_reply), double(d.media_bytes_at_reply),
                         double(d.gaps)};
  EXPECT_TRUE(agrees("the last keep-alive reply", d.last_keep_alive.net_send[0],
                     d.last_keep_alive.net_send[4], by_reply));

  // Both sessions have ended; the server's totals take them in at its next 5-second pass.
  arrived both = all_of(p);
  both += all_of(d);
  std::string status;
  int64_t kb_sent = -1;
  poll_until(std::chrono::seconds(8), std::chrono::milliseconds(200), [&] {
    status = page("/api/status?out=json");
    kb_sent = number_after(status, "\"kb_sent\": \"");
    return static_cast<bool>(agrees("the status API", both.packets, kb_sent, both));
  });
  // The status API gives kilobytes alone; its packets are taken to be what arrived.
  EXPECT_TRUE(agrees("the status API", both.packets, kb_sent, both)) << status;
}

}  // namespace
