// The log of the built server at the sample's LEVEL 2 against what any sender can set off
// without a login: a session of its own flooding every message it may send, sessions opened
// and stopped by the hundred, and floods of download requests the server refuses. Each run
// is counted in lines, with the server stopped so that its log is complete: a line a
// datagram sets off is written once and then counted, or is not written at this level.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "daemon_fixture.h"
#include "fleet_run.h"
#include "tools/receiver/receiver_codec.h"

namespace {

using namespace e2e;
using rk_tools::receiver_codec;
using rk_tools::receiver_settings;
using rk_tools::session_fleet;
using bytes = std::vector<uint8_t>;
using clock_type = std::chrono::steady_clock;
namespace wire = rk_tools::wire;

// What a start and a stop of the server write (12 lines), with room for the lines a loaded
// machine may add once each (a pool that ran short, keep-alives that came late).
constexpr size_t kStartAndStop = 40;

// The message as one that waits for no answer (kind 0): none is kept for it, so none takes
// the session's answer buffers, and every message of the flood reaches what handles it.
bytes one_way(bytes d) {
  rk_tools::session_header h;
  receiver_codec::read_header(d.data(), d.size(), h);
  h.kind = wire::kOneWay;
  receiver_codec::put_header(d.data(), h);
  return d;
}

// One of each message a receiver may send in its session, numbered from `seq`; the values
// alternate with `round`, so that each seek, pause, play rate and migration is a change.
std::vector<bytes> every_message(uint32_t ssrc, uint32_t seq, int round) {
  const bool odd = round % 2 != 0;
  rk_tools::keep_alive k;
  k.stats.packets = static_cast<uint32_t>(100 * round);
  k.stats.packet_rate = 700;
  k.flow_byte = round % 8;
  rk_tools::migrate_request migration;
  migration.file = "demo.ts";
  migration.new_ssrc = ssrc;  // the session keeps its SSRC, and the flood its session
  std::vector<uint8_t> qos(48 - wire::kMessageHeaderSize, 0);
  qos[40 - wire::kMessageHeaderSize] = 50;    // round trip (ms)
  qos[44 - wire::kMessageHeaderSize] = 0x40;  // max latency 8000 ms, little-endian
  qos[45 - wire::kMessageHeaderSize] = 0x1F;
  const std::vector<uint8_t> histogram = {2, 0, 0, 0, 7, 0, 9, 0};  // two counts
  return {
      one_way(receiver_codec::keep_alive_message(k, seq, ssrc)),
      one_way(receiver_codec::seek(odd ? 60.0f : 10.0f, seq + 1, ssrc)),
      one_way(receiver_codec::bytes_seek(odd ? 188 * 1000 : 188 * 10, seq + 2, ssrc)),
      one_way(odd ? receiver_codec::resume(seq + 3, ssrc) : receiver_codec::pause(seq + 3, ssrc)),
      receiver_codec::message(wire::kOneWay, seq + 4, ssrc, wire::kUpdateQos, qos),
      receiver_codec::set_playrate(odd ? 2.0f : 1.0f, 0, seq + 5, ssrc),
      one_way(receiver_codec::migrate(migration, seq + 6, ssrc)),
      receiver_codec::message(wire::kOneWay, seq + 7, ssrc, wire::kArqHistogram, histogram),
      receiver_codec::arq_request(ssrc, {static_cast<uint32_t>(round), 3, 4, 5}),
  };
}

class LogBudget : public daemon_fixture {
 protected:
  // Stops the server and checks that its whole log holds at most `most` lines.
  void expect_log_within(size_t most) {
    ASSERT_NO_FATAL_FAILURE(stop_server());
    const std::vector<std::string> lines = log_lines();
    EXPECT_LE(lines.size(), most) << "the lines written most often:\n" << most_frequent(lines);
  }
};

// A session floods every message a receiver may send, 100 of each a second for 5 s, from its
// own address, while it plays. Each wrote a line (a keep-alive, a seek, a pause, a play rate,
// a migration with its new source), about 10,000 lines in all.
TEST_F(LogBudget, SessionFloodingEveryMessageWritesAFewLines) {
  ASSERT_NO_FATAL_FAILURE(start());
  session_fleet fleet(loopback(udp_port()));
  receiver_settings s = play_of("demo.ts", "flooder");
  s.ssrc = 0x464C4F44;
  s.silence_ms = 30000;  // the flood's seeks and pauses may hold the media back a while
  session_fleet::member* m = fleet.add(s);
  ASSERT_NE(m, nullptr);
  ASSERT_TRUE(run_until(fleet, std::chrono::seconds(20), [&] {
    return m->session.report().media_packets > 0;
  })) << m->session.report().message;

  const sockaddr_in server = loopback(udp_port());
  const auto began = clock_type::now();
  uint32_t seq = 0x40000000;
  int sent = 0;
  for (int round = 0; round < 500; ++round) {
    for (const bytes& d : every_message(s.ssrc, seq, round)) {
      sent += sendto(m->fd, d.data(), d.size(), 0, reinterpret_cast<const sockaddr*>(&server),
                     sizeof server) == static_cast<ssize_t>(d.size());
    }
    seq += 16;
    // 100 rounds a second; the fleet answers the server and keeps the session alive between.
    const auto next = began + std::chrono::milliseconds(10 * (round + 1));
    while (clock_type::now() < next) fleet.step(1);
  }
  EXPECT_GE(sent, 4000);
  EXPECT_FALSE(m->session.finished()) << m->session.report().message;
  fleet.abort_all("flooded");
  ASSERT_EQ(wait_for_clients(0, std::chrono::seconds(20)), 0);
  // Each kind of line the flood set off once, and a session's opening and end.
  expect_log_within(kStartAndStop + 50);
}

// 300 sessions, 25 at a time, each stopped by its receiver once the server answered it. An
// opening and an end wrote 17 lines, 5,100 in all.
TEST_F(LogBudget, SessionsOpenedAndStoppedWriteAFewLinesEach) {
  constexpr int kSessions = 300;
  constexpr int kBatch = 25;
  ASSERT_NO_FATAL_FAILURE(start());
  session_fleet fleet(loopback(udp_port()));
  for (int first = 0; first < kSessions; first += kBatch) {
    std::vector<session_fleet::member*> batch;
    for (int i = first; i < first + kBatch; ++i) {
      receiver_settings s = play_of("demo.ts", "churn-" + std::to_string(i));
      s.ssrc = 0x43480000u + static_cast<uint32_t>(i);
      batch.push_back(fleet.add(s));
      ASSERT_NE(batch.back(), nullptr);
    }
    ASSERT_TRUE(run_until(fleet, std::chrono::seconds(30), [&] {
      for (const auto* m : batch)
        if (!m->session.report().opened && !m->session.finished()) return false;
      return true;
    }));
    for (auto* m : batch) {
      EXPECT_TRUE(m->session.report().opened) << m->session.report().message;
      m->session.abort(session_fleet::now_ms(), "done");
      fleet.remove(m);
    }
  }
  ASSERT_EQ(wait_for_clients(0, std::chrono::seconds(20)), 0);
  // An opening and an end: two lines a session.
  expect_log_within(kStartAndStop + 2 * kSessions);
}

// Floods of download requests the server refuses, each from a new SSRC so that no kept
// answer serves a repeat. The server built a sink for each before it decided, and the sink
// wrote a line as it was made and one as it went.
struct refusal_case {
  const char* name;
  int clients;  // LIMITS CLIENTS
  bool fill;    // one session takes the server's only place first
  const char* path;
};

void PrintTo(const refusal_case& c, std::ostream* os) { *os << c.name; }

class RefusalFlood : public LogBudget, public ::testing::WithParamInterface<refusal_case> {};

TEST_P(RefusalFlood, WritesAHandfulOfLines) {
  const refusal_case& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(start(c.clients));
  std::unique_ptr<background_receiver> holder;
  if (c.fill) {
    // Paused at once: it only keeps its place.
    receiver_settings s = play_of("demo.ts", "holder");
    s.commands.push_back(
        rk_tools::playback_command(rk_tools::playback_command::type::pause, 0, 0));
    holder = std::make_unique<background_receiver>(s, udp_port());
    ASSERT_EQ(wait_for_clients(1, std::chrono::seconds(20)), 1);
  }

  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(fd, 0);
  const sockaddr_in server = loopback(udp_port());
  constexpr int kRequests = 20000;
  constexpr int kPerTenMs = 40;  // 4,000 a second, 5 s
  const auto began = clock_type::now();
  int sent = 0;
  for (int i = 0; i < kRequests; ++i) {
    rk_tools::download_request r;
    r.kind = wire::kKindProgressive;
    r.path = c.path;
    r.node_id = "refused-" + std::to_string(i);
    const bytes d = receiver_codec::download(r, 1, 0x52450000u + static_cast<uint32_t>(i));
    sent += sendto(fd, d.data(), d.size(), 0, reinterpret_cast<const sockaddr*>(&server),
                   sizeof server) == static_cast<ssize_t>(d.size());
    if ((i + 1) % kPerTenMs == 0)
      std::this_thread::sleep_until(began + std::chrono::milliseconds(10 * (i + 1) / kPerTenMs));
  }
  close(fd);
  EXPECT_EQ(sent, kRequests);
  // The server has read the flood: a request after it is answered.
  const rk_tools::receiver_report late = receive(download_of(c.path), udp_port(), nullptr, 20000);
  EXPECT_EQ(late.status, rk_tools::receiver_status::refused) << late.message;
  holder.reset();
  ASSERT_EQ(wait_for_clients(0, std::chrono::seconds(20)), 0);
  // The refusal's line, and for a full server the holder's opening and end.
  expect_log_within(kStartAndStop + 10);
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, RefusalFlood,
    ::testing::Values(refusal_case{"MissingFile", 100, false, "no-such-file.ts"},
                      refusal_case{"FullServer", 1, true, "demo.ts"}),
    [](const ::testing::TestParamInfo<refusal_case>& info) { return info.param.name; });

}  // namespace
