// A whole download over 127.0.0.1: the real network, request front and acceptors, a fake
// server with its fake distributor, a scripted receiver, and between them a small relay that
// drops, duplicates and reorders datagrams.

#include <gtest/gtest.h>

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "core/byte_order.h"
#include "session/acceptors_interface.h"
#include "session/download_acceptor.h"
#include "session/pull_acceptor.h"
#include "support/fake_vod_server.h"
#include "support/net_fixture.h"
#include "request_bytes.h"

namespace {

using net_test::bytes;
using net_test::udp;
using std::chrono::milliseconds;
using clock_type = std::chrono::steady_clock;

constexpr uint32_t kPackets = 300;
constexpr uint32_t kPayload = 200;
constexpr uint32_t kSsrc = 0x5A6B7C8D;

// The top bit of byte 1 belongs to the sequence number, so it is masked off before the type is
// compared.
bool is_media(const bytes& d) {
  return d.size() >= 12 && ((d[1] & 0x7F) == 97 || (d[1] & 0x7F) == 88);
}
bool is_session(const bytes& d) { return d.size() >= 12 && (d[1] & 0x7F) == 96; }
// A media sequence number has 25 bits spread over the header: bits 0-15 in bytes 2 and 3, bits
// 16-23 in byte 0, and bit 24 in the top bit of byte 1. With byte 0 = 01, byte 1 = E1 and bytes
// 2-3 = 05 00 the number is 0x1010005.
uint32_t sequence_of(const bytes& d) {
  return (uint32_t{d[0]} << 16) | byte_order::load_le16(d.data() + 2) |
         (uint32_t{d[1] & 0x80u} << 17);
}

// Forwards between the receiver and the server's port. The server sees the relay's server
// side as its client. `script` decides what happens to each datagram from the server.
class lossy_relay {
 public:
  enum action { pass, drop, duplicate, hold };
  using script_fn = std::function<action(const bytes&)>;

  // The thread starts in the initialiser list, so it must stay the last member: the sockets, the
  // script and m_running are then ready when run begins. The script is called on that thread, so
  // whatever it shares with the test has to be atomic or locked.
  lossy_relay(uint16_t server_port, script_fn script)
      : m_server_port(server_port),
        m_client_side(m_io, net_test::loopback(0)),
        m_server_side(m_io, net_test::loopback(0)),
        m_script(std::move(script)),
        m_thread([this] { run(); }) {}
  // The loop notices the flag after at most one poll timeout if no traffic comes. The join has to
  // finish before the sockets are destroyed.
  ~lossy_relay() {
    m_running = false;
    m_thread.join();
  }

  uint16_t port() const { return m_client_side.local_endpoint().port(); }

  // Returns a copy, since the relay thread may be adding to the list meanwhile.
  std::vector<bytes> dropped() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_dropped;
  }
  std::atomic<int> duplicated{0};
  std::atomic<int> reordered{0};

 private:
  void run() {
    pollfd fds[2] = {{m_client_side.native_handle(), POLLIN, 0},
                     {m_server_side.native_handle(), POLLIN, 0}};
    bytes buffer(65536);
    std::optional<bytes> held;
    while (m_running) {
      // The 20 ms timeout is what lets the loop look at m_running again on a quiet line.
      if (::poll(fds, 2, 20) <= 0) continue;
      if (fds[0].revents & POLLIN) {
        udp::endpoint from;
        const size_t n = m_client_side.receive_from(boost::asio::buffer(buffer), from);
        // The receiver's address is learned from its own datagrams. Until the first one arrives,
        // datagrams from the server are left unread in the socket, as forward has nowhere to send
        // them.
        m_receiver = from;
        m_server_side.send_to(boost::asio::buffer(buffer.data(), n),
                              net_test::loopback(m_server_port));
      }
      if ((fds[1].revents & POLLIN) && m_receiver) {
        const size_t n = m_server_side.receive(boost::asio::buffer(buffer));
        const bytes d(buffer.begin(), buffer.begin() + static_cast<long>(n));
        switch (m_script(d)) {
          case pass:
            forward(d);
            break;
          case drop: {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_dropped.push_back(d);
            break;
          }
          case duplicate:
            forward(d);
            forward(d);
            ++duplicated;
            break;
          case hold:
            // With two holds in a row the older datagram goes out now and the newer takes its
            // place, so at most one is ever kept back.
            if (held) forward(*held);
            held = d;
            ++reordered;
            continue;  // goes out behind the next one
        }
        // Whatever was held follows the datagram just handled, even if that one was dropped. There
        // is no timer: a datagram held at the very end stays here until the server sends something
        // more.
        if (held) {
          forward(*held);
          held.reset();
        }
      }
    }
  }
  void forward(const bytes& d) { m_client_side.send_to(boost::asio::buffer(d), *m_receiver); }

  const uint16_t m_server_port;
  boost::asio::io_context m_io;
  udp::socket m_client_side;
  udp::socket m_server_side;
  script_fn m_script;
  std::optional<udp::endpoint> m_receiver;
  mutable std::mutex m_mutex;
  std::vector<bytes> m_dropped;
  std::atomic<bool> m_running{true};
  std::thread m_thread;
};

// The receiver's session datagrams: header in wire order, then the message.
bytes session_datagram(uint16_t kind, uint32_t seq, const bytes& message) {
  bytes d(12 + message.size());
  d[0] = 0x80;
  d[1] = 96;
  byte_order::store_le16(d.data() + 2, kind);
  byte_order::store_le32(d.data() + 4, seq);
  byte_order::store_le32(d.data() + 8, kSsrc);
  std::copy(message.begin(), message.end(), d.begin() + 12);
  return d;
}

bytes download_request_datagram() {
  download_request_fields f;
  f.kind = V2_KIND_DOWNLOAD;
  bytes b = download_request_bytes(f);
  // The shared builder leaves the datagram header in host order, as an acceptor sees it. This
  // request crosses a real socket, so the header is filled in again and then turned to wire order.
  RtpHeader(b.data()).set_session(MSG_REQUEST_RESEND, 1, kSsrc);
  RtpHeader(b.data()).endian_fix();
  return b;
}

// The counters lie behind the 12-byte message header in the order of NetRecvStats: dropped is word
// 1, packets word 3 and the packet rate word 4. The flow value is the last of the 91 bytes.
bytes keep_alive_message(uint32_t packets, uint32_t dropped, uint32_t rate, int flow) {
  bytes m(91, 0);
  byte_order::store_le32(m.data(), V2_PROTOCOL_ID);
  byte_order::store_le32(m.data() + 4, 91);
  byte_order::store_le32(m.data() + 8, V2_KEEP_ALIVE);
  byte_order::store_le32(m.data() + 12 + 4, dropped);
  byte_order::store_le32(m.data() + 12 + 12, packets);
  byte_order::store_le32(m.data() + 12 + 16, rate);
  m[90] = static_cast<uint8_t>(flow);
  return m;
}

bytes retransmission_request(const std::vector<uint32_t>& numbers) {
  bytes d(16, 0);
  d[0] = 0x80;
  d[1] = 88;
  byte_order::store_le32(d.data() + 8, kSsrc);
  // The count goes in bytes 12-13 and the numbers follow from byte 16, four bytes each, so a
  // request for three packets is 28 bytes long.
  byte_order::store_le16(d.data() + 12, static_cast<uint16_t>(numbers.size()));
  for (uint32_t n : numbers) {
    const size_t at = d.size();
    d.resize(at + 4);
    byte_order::store_le32(d.data() + at, n);
  }
  return d;
}

class VodLoopback : public ::testing::Test {
 protected:
  // Both acceptors are added before the front starts, so no request can arrive without its
  // handler. A failed ASSERT here keeps the test body from running.
  void SetUp() override {
    fake_vod_server::file f;
    f.packets = kPackets;
    f.payload = kPayload;
    server.add_file("movies/a.ts", f);
    ASSERT_TRUE(front->add_handler(&pulls));
    ASSERT_TRUE(front->add_handler(&downloads));
    ASSERT_TRUE(front->start({port}, "127.0.0.1"));
  }
  // The I/O threads stop last, so they are still running while the sessions and the front shut
  // down.
  void TearDown() override {
    server.stop_all();
    front->stop();
    runner.stop();
  }

  // Declared first and so destroyed last: the acceptors and the front are built on its io_context.
  net_test::io_runner runner{4};
  std::shared_ptr<CBufferPool> pool = net_test::make_pool(200);
  std::shared_ptr<CBufferPool> answers = net_test::make_pool(16);
  fake_vod_server server;
  pull_acceptor pulls{&server, runner.io(), true, false};
  download_acceptor downloads{&server, runner.io(), true, false};
  std::shared_ptr<acceptors_interface> front =
      std::make_shared<acceptors_interface>(runner.io(), pool, answers);
  const uint16_t port = net_test::free_port();
};

TEST_F(VodLoopback, ALostAnswerIsRepeatedAndLostMediaComesBackOnRequest) {
  // The relay's thread changes these, hence atomics; they are declared before the relay so that
  // they outlive it.
  std::atomic<bool> answer_dropped{false};
  std::atomic<int> media_seen{0};
  lossy_relay relay(port, [&](const bytes& d) {
    // is_session is tested first, so a media datagram cannot use up the one drop. Later answers
    // pass.
    if (is_session(d) && !answer_dropped.exchange(true)) return lossy_relay::drop;
    // Late packets, type 88, pass untouched, so a packet that was asked for again is not lost by
    // the relay a second time.
    if (!is_media(d) || (d[1] & 0x7F) != 97) return lossy_relay::pass;
    const int n = ++media_seen;
    // The order decides when rules overlap: packet 43 matches both the drop and the hold rule and
    // is dropped. At the start, 1 is held, 2 passes and 1 follows it, 3 is dropped and 5 is
    // doubled.
    if (n % 10 == 3) return lossy_relay::drop;
    if (n % 11 == 5) return lossy_relay::duplicate;
    if (n % 7 == 1) return lossy_relay::hold;
    return lossy_relay::pass;
  });
  net_test::client receiver;
  const bytes request = download_request_datagram();

  // The answer is lost; the same request again gets the same answer from the same session.
  std::optional<bytes> answer;
  const auto answer_deadline = clock_type::now() + net_test::kWait;
  // Due at once, so the first pass sends the request and later ones repeat it every 300 ms.
  auto resend_at = clock_type::now();
  std::vector<bytes> early_media;
  while (!answer && clock_type::now() < answer_deadline) {
    if (clock_type::now() >= resend_at) {
      receiver.send(relay.port(), request);
      resend_at = clock_type::now() + milliseconds(300);
    }
    auto d = receiver.receive(milliseconds(20));
    if (d && is_session(*d)) {
      answer = d;
    } else if (d && is_media(*d)) {
      early_media.push_back(*d);  // the session is open: media may come before the answer
    }
  }
  ASSERT_TRUE(answer);
  const auto dropped = relay.dropped();
  const auto lost = std::find_if(dropped.begin(), dropped.end(), is_session);
  ASSERT_NE(lost, dropped.end());
  EXPECT_EQ(*answer, *lost) << "the repeat is the kept answer";
  ASSERT_EQ(answer->size(), 62u);
  // Offset 24 is the result word, behind the 12-byte datagram header and the 12-byte message
  // header. The file size at 42 is 300 * 200 = 60000.
  EXPECT_EQ(byte_order::load_le32(answer->data() + 24), 0u);
  EXPECT_EQ(byte_order::load_le64(answer->data() + 42), uint64_t{kPackets} * kPayload);
  EXPECT_EQ(server.requests().size(), 1u) << "one session only";

  // Media: gaps are asked for again until every packet is there.
  std::map<uint32_t, bytes> got;
  uint32_t highest = 0, late = 0, received_total = 0, last_count = 0;
  int flow = 0;
  auto take = [&](const bytes& d) {
    const uint32_t s = sequence_of(d);
    if ((d[1] & 0x7F) == 88) ++late;
    // The top three bits of byte 13 in a normal media packet are handed back in the next
    // keep-alive: 0x60 gives 3.
    if (d.size() > 13 && (d[1] & 0x7F) == 97) flow = d[13] >> 5;
    ++received_total;
    highest = std::max(highest, s);
    // emplace keeps the first copy of a number, so duplicates raise received_total but not
    // got.size(), which decides when the download is complete.
    got.emplace(s, d);
  };
  for (const bytes& d : early_media) take(d);
  // The request went out as number 1, so the receiver's next datagram is 2.
  uint32_t keep_alive_seq = 2;
  auto next_keep_alive = clock_type::now();
  auto next_request = clock_type::now() + milliseconds(100);
  auto last_media = clock_type::now();
  const auto deadline = clock_type::now() + std::chrono::seconds(30);
  while (got.size() < kPackets && clock_type::now() < deadline) {
    // Waiting at most 20 ms keeps the keep-alives and requests below on time when no media comes.
    if (auto d = receiver.receive(milliseconds(20)); d && is_media(*d)) {
      take(*d);
      last_media = clock_type::now();
    }
    const auto now = clock_type::now();
    if (now >= next_keep_alive) {
      // Five periods of 200 ms make a second, so 40 new packets are reported as 200.
      const uint32_t rate = (received_total - last_count) * 5;  // packets in the last 200 ms
      last_count = received_total;
      // Numbers start at 0, so highest + 1 packets should be here by now: with highest 9 and 8
      // different packets, 2 are missing.
      const uint32_t missing = highest + 1 - static_cast<uint32_t>(got.size());
      receiver.send(relay.port(),
                    session_datagram(MSG_REQUEST_RESEND, keep_alive_seq++,
                                     keep_alive_message(received_total, missing, rate, flow)));
      next_keep_alive = now + milliseconds(200);
    }
    if (now >= next_request && !got.empty()) {
      // Up to the highest number seen; once the stream went quiet, up to the file's end (the
      // answer gave its size), since its tail may be what was lost.
      const uint32_t end = now - last_media > milliseconds(300) ? kPackets : highest + 1;
      std::vector<uint32_t> missing;
      // The lowest gaps are asked for first, at most 100 at a time, which keeps a request within
      // 416 bytes. The others get their turn in a later round, 100 ms on.
      for (uint32_t s = 0; s < end && missing.size() < 100; ++s) {
        if (!got.count(s)) missing.push_back(s);
      }
      if (!missing.empty()) receiver.send(relay.port(), retransmission_request(missing));
      next_request = now + milliseconds(100);
    }
  }
  // Collected only for the message of the assertion below, to show where a stalled download stood.
  int limit = -1, send_rate = -1;
  uint32_t pumped = 0, refused = 0;
  for (const auto& sink : server.sinks()) {
    sink->get_send_stats(nullptr, nullptr, &limit, &send_rate);
    if (auto pump = server.pump_of(sink.get())) {
      pumped = pump->accepted;
      refused = pump->refused;
    }
  }
  ASSERT_EQ(got.size(), kPackets)
      << "highest=" << highest << " limit=" << limit << " send_rate=" << send_rate
      << " late=" << late << " flow=" << flow << " fatal=" << server.fatal_errors.load()
      << " pumped=" << pumped << " refused=" << refused;
  // Size, SSRC and last payload byte are checked against each packet's number, so a packet that
  // came back late under the wrong number fails too.
  for (const auto& [s, d] : got) {
    ASSERT_EQ(d.size(), fake_vod_pump::kHeaderRoom + kPayload) << s;
    EXPECT_EQ(byte_order::load_le32(d.data() + 8), kSsrc) << s;
    EXPECT_EQ(d.back(), fake_vod_pump::payload_byte(s)) << s;
  }
  // One of the drops is the answer, so more than one means that media was lost as well.
  EXPECT_GT(relay.dropped().size(), 1u);
  EXPECT_GT(late, 0u) << "lost packets came back as late packets";
  EXPECT_GT(relay.duplicated.load(), 0);
  EXPECT_GT(relay.reordered.load(), 0);

  // The receiver ends the session.
  bytes stop(13, 0);
  byte_order::store_le32(stop.data(), V2_PROTOCOL_ID);
  byte_order::store_le32(stop.data() + 4, 13);
  byte_order::store_le32(stop.data() + 8, V2_STOP);
  receiver.send(relay.port(), session_datagram(MSG_ONE_WAY, keep_alive_seq++, stop));
  EXPECT_TRUE(server.wait_fatal_errors(1, net_test::kWait));
  EXPECT_EQ(server.fatal_errors.load(), 1);
}

}  // namespace
