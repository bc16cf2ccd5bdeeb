// The built server program against the test receiver and the lossy relay over loopback:
// each test starts the program in a folder of its own with its own configuration and files.
#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <boost/asio/ip/udp.hpp>

#include "daemon_fixture.h"
#include "tools/relay/lossy_relay.h"

namespace {

using namespace e2e;
using rk_tools::receiver_report;
using rk_tools::receiver_settings;
using rk_tools::receiver_status;

const auto kLoopback = boost::asio::ip::address_v4::loopback();

std::string as_text(const std::vector<uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

class EndToEnd : public daemon_fixture {
 protected:
  void expect_download_works() {
    std::string data;
    const receiver_report r = receive(download_of("random.bin"), m_udp_port, &data);
    EXPECT_EQ(r.status, receiver_status::complete) << r.message;
    EXPECT_TRUE(data == m_random) << "received " << data.size() << " bytes";
  }
};

TEST_F(EndToEnd, DownloadsAFileByteForByte) {
  ASSERT_NO_FATAL_FAILURE(start());
  expect_download_works();
}

TEST_F(EndToEnd, DownloadRecoversFromLossAndBursts) {
  ASSERT_NO_FATAL_FAILURE(start());
  rk_tools::relay_settings rs;
  rs.server = {kLoopback, m_udp_port};
  rs.down.loss = 0.05;
  rs.down.burst_rate = 0.005;
  rs.down.burst_length = 8;
  rs.down.seed = 5;
  rs.up.loss = 0.05;
  rs.up.seed = 6;
  rk_tools::lossy_relay relay(rs);
  relay.start();
  std::string data;
  const receiver_report r = receive(download_of("random.bin"), relay.port(), &data, 110000);
  relay.stop();
  EXPECT_EQ(r.status, receiver_status::complete) << r.message;
  EXPECT_TRUE(data == m_random) << "received " << data.size() << " bytes";
  EXPECT_GT(relay.down().bursts, 0u);
  EXPECT_GT(r.recovered, 0u);
}

// The ways media can leave besides UDP GSO runs (the default where the kernel takes it), as
// RK_SEND_MODE holds the server to them: each carries a download through loss byte for byte,
// retransmissions and all.
class SendModes : public EndToEnd, public ::testing::WithParamInterface<const char*> {};

TEST_P(SendModes, DownloadRecoversFromLoss) {
  ::setenv("RK_SEND_MODE", GetParam(), 1);
  start();
  ::unsetenv("RK_SEND_MODE");
  if (HasFatalFailure()) return;
  rk_tools::relay_settings rs;
  rs.server = {kLoopback, m_udp_port};
  rs.down.loss = 0.05;
  rs.down.seed = 7;
  rk_tools::lossy_relay relay(rs);
  relay.start();
  std::string data;
  const receiver_report r = receive(download_of("random.bin"), relay.port(), &data);
  relay.stop();
  EXPECT_EQ(r.status, receiver_status::complete) << r.message;
  EXPECT_TRUE(data == m_random) << "received " << data.size() << " bytes";
  EXPECT_GT(r.recovered, 0u);
  const std::string way =
      std::string(GetParam()) == "single" ? "one sendmsg a datagram" : "one sendmmsg a batch";
  EXPECT_NE(m_daemon->log_text().find("server_standalone::start - media leave as " + way),
            std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(HeldDown, SendModes, ::testing::Values("mmsg", "single"));

// Plays the demo stream from its start for six seconds.
receiver_report play_six_seconds(uint16_t port, std::string& data) {
  receiver_settings s = play_of("demo.ts", "viewer");
  s.play_ms = 6000;
  return receive(s, port, &data);
}

TEST_F(EndToEnd, StreamsIntactAndInOrder) {
  ASSERT_NO_FATAL_FAILURE(start());
  std::string data;
  const receiver_report r = play_six_seconds(m_udp_port, data);
  EXPECT_EQ(r.status, receiver_status::complete) << r.message;
  const std::vector<uint8_t>& ts = m_demo.transport_stream();
  ASSERT_GT(data.size(), 0u);
  ASSERT_LE(data.size(), ts.size());
  EXPECT_TRUE(std::equal(data.begin(), data.end(), ts.begin(), [](char a, uint8_t b) {
    return static_cast<uint8_t>(a) == b;
  })) << "the stream is not the file's beginning";
  EXPECT_EQ(r.reply.duration_ms / 1000, static_cast<uint32_t>(kDemoSeconds - 1));
}

TEST_F(EndToEnd, StreamsAtTheIndexBitRate) {
  ASSERT_NO_FATAL_FAILURE(start());
  std::string data;
  const receiver_report r = play_six_seconds(m_udp_port, data);
  EXPECT_EQ(r.status, receiver_status::complete) << r.message;
  const double index_rate = m_demo.transport_stream().size() * 8.0 / kDemoSeconds;
  EXPECT_NEAR(r.bitrate(), index_rate, index_rate * 0.2)
      << r.payload_bytes << " bytes from " << r.first_media_ms << " ms to " << r.last_media_ms
      << " ms; the server gave the duration as " << r.reply.duration_ms << " ms";
}

TEST_F(EndToEnd, AnswersSeekPauseAndResume) {
  ASSERT_NO_FATAL_FAILURE(start());
  receiver_settings s = play_of("demo.ts", "viewer");
  using type = rk_tools::playback_command::type;
  s.commands = {{type::pause, 0, 1000}, {type::resume, 0, 2000}, {type::seek_percent, 50, 3000}};
  s.play_ms = 5000;
  const receiver_report r = receive(s, m_udp_port, nullptr);
  EXPECT_EQ(r.status, receiver_status::complete) << r.message;
  ASSERT_EQ(r.commands.size(), 3u);
  for (const rk_tools::command_outcome& c : r.commands)
    EXPECT_EQ(c.result, 0) << "command " << static_cast<int>(c.command.what);
}

// Two receivers play one file, whose sessions share its index, while the file and its
// index are replaced by renames: both get the old file whole, byte for byte, and a receiver
// that comes after the replacement gets the new file with the new index's duration.
TEST_F(EndToEnd, AFileReplacedWhileTwoReceiversPlayItServesEachItsOwnFile) {
  const demo_stream before(5);
  const demo_stream after(3, 2000);  // other bytes, another size and duration
  std::string error;
  ASSERT_TRUE(before.write(folder() / "vod/swap.ts", error)) << error;
  ASSERT_NO_FATAL_FAILURE(start());
  background_receiver first(play_of("swap.ts", "first"), m_udp_port);
  background_receiver second(play_of("swap.ts", "second"), m_udp_port);
  ASSERT_TRUE(first.wait_for_media());
  ASSERT_TRUE(second.wait_for_media());
  ASSERT_TRUE(after.write(folder() / "vod/swap.ts", error)) << error;

  std::string data;
  const receiver_report r = receive(play_of("swap.ts", "third"), m_udp_port, &data);
  EXPECT_EQ(r.status, receiver_status::complete) << r.message;
  EXPECT_EQ(r.reply.duration_ms / 1000, 2u) << "the new file's index";
  EXPECT_TRUE(data == as_text(after.transport_stream()))
      << "the third received " << data.size() << " bytes of " << after.transport_stream().size();

  for (background_receiver* old : {&first, &second}) {
    const receiver_report o = old->wait_for_end();
    EXPECT_EQ(o.status, receiver_status::complete) << o.message;
    EXPECT_EQ(o.reply.duration_ms / 1000, 4u) << "the old file's index";
    const std::string got = old->payload();
    EXPECT_TRUE(got == as_text(before.transport_stream()))
        << "received " << got.size() << " bytes of " << before.transport_stream().size();
  }
}

// Four pump threads with nothing to play, then with one paused session, sleep until there is
// something to do: the whole server wakes a few times a second (the log's writer, the main
// loop, a paused receiver's keep-alive and play-rate renewal), where pump threads that
// looked for work every millisecond woke 4,000 times.
TEST_F(EndToEnd, PumpThreadsSleepWhileNothingPlays) {
  ASSERT_NO_FATAL_FAILURE(start(100, "<THREADS><IO>1</IO><VOD>4</VOD></THREADS>\n"));
  const pid_t pid = m_daemon->pid();
  ASSERT_GT(sleeps_of(pid), 0) << "no threads of process " << pid << " to read";
  const auto sleeps_over_a_second = [pid] {
    const int64_t before = sleeps_of(pid);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    return sleeps_of(pid) - before;
  };
  EXPECT_LT(sleeps_over_a_second(), 40) << "with no client";

  receiver_settings paused = play_of("demo.ts", "paused");
  paused.commands = {{rk_tools::playback_command::type::pause, 0, -1, 1}};
  background_receiver viewer(paused, m_udp_port);
  ASSERT_TRUE(viewer.wait_for_answers(1)) << "the pause was not answered";
  EXPECT_LT(sleeps_over_a_second(), 40) << "with one paused client";
}

// A 2 Mbit/s stream through the lossy relay, with the server's wake-ups (voluntary context
// switches of all its threads) over the four seconds in the middle, and the longest the
// relay passed nothing from the receiver to the server up to their end.
struct relayed_play {
  receiver_report report;
  double wakes_per_second = 0;
  std::chrono::milliseconds longest_unheard{0};
};

// Waits `span` in steps of 100 ms, noting the longest the relay passed nothing upstream.
class upstream_watch {
 public:
  explicit upstream_watch(const rk_tools::lossy_relay& relay) : m_relay(relay) {}

  void wait(std::chrono::milliseconds span) {
    const auto end = clock_type::now() + span;
    while (clock_type::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      // Up to now, whether or not something passed since the last look: a receiver that
      // spoke at once when it ran again was still unheard until then.
      const auto now = clock_type::now();
      m_longest = std::max(m_longest,
                           std::chrono::duration_cast<std::chrono::milliseconds>(now - m_heard));
      const uint64_t seen = m_relay.up().seen;
      if (seen != m_seen) {
        m_seen = seen;
        m_heard = now;
      }
    }
  }
  std::chrono::milliseconds longest() const { return m_longest; }

 private:
  using clock_type = std::chrono::steady_clock;
  const rk_tools::lossy_relay& m_relay;
  uint64_t m_seen = m_relay.up().seen;
  clock_type::time_point m_heard = clock_type::now();
  std::chrono::milliseconds m_longest{0};
};

relayed_play play_through_relay(uint16_t server_port, pid_t server, double loss, uint32_t seed) {
  rk_tools::relay_settings rs;
  rs.server = {kLoopback, server_port};
  rs.down.loss = loss;
  rs.down.seed = seed;
  rk_tools::lossy_relay relay(rs);
  relay.start();
  receiver_settings s = play_of("two.ts", "viewer-" + std::to_string(seed));
  s.play_ms = 8000;
  background_receiver viewer(s, relay.port());
  relayed_play out;
  if (!viewer.wait_for_media()) return out;
  upstream_watch watch(relay);
  watch.wait(std::chrono::seconds(2));  // the rate limit settles
  const int64_t before = sleeps_of(server);
  const auto began = std::chrono::steady_clock::now();
  watch.wait(std::chrono::seconds(4));
  const std::chrono::duration<double> window = std::chrono::steady_clock::now() - began;
  out.wakes_per_second = static_cast<double>(sleeps_of(server) - before) / window.count();
  out.longest_unheard = watch.longest();
  out.report = viewer.wait_for_end();
  relay.stop();
  return out;
}

// A play in which the receiver was heard at least every 3 s, played again up to twice: the
// server takes a receiver it has not heard for 3.5 s as going and lowers its packet rate,
// and the wake-ups then count the stream held to that rate, not the re-sends. On a loaded
// machine the receiver or the relay was once kept off the processor that long (60 wake-ups
// a second, with the server's line that the keep-alives were missed).
relayed_play heard_play(uint16_t server_port, pid_t server, double loss, uint32_t seed) {
  relayed_play play;
  for (int run = 0; run < 3; ++run) {
    play = play_through_relay(server_port, server, loss, seed);
    if (play.longest_unheard < std::chrono::seconds(3)) break;
  }
  return play;
}

int64_t median_of(std::vector<int64_t> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? -1 : values[values.size() / 2];
}

// A stream that loses one packet in 50: each number asked for again leaves in the pass the
// request wakes, not with the stream's next batch (at 2 Mbit/s about 100 ms later, with the
// pump thread passing every millisecond meanwhile: 150 wake-ups a second against 26). The
// server wakes a few times a second more than for the same stream without loss: for the
// request and the re-send.
TEST_F(EndToEnd, ReSendsLeaveAtTheRequestWithoutPolling) {
  ASSERT_NO_FATAL_FAILURE(start());
  std::string error;
  ASSERT_TRUE(demo_stream(20, 2000).write(folder() / "vod/two.ts", error)) << error;
  const pid_t pid = m_daemon->pid();
  const relayed_play clean = heard_play(m_udp_port, pid, 0, 1);
  ASSERT_EQ(clean.report.status, receiver_status::complete) << clean.report.message;
  const relayed_play lossy = heard_play(m_udp_port, pid, 0.02, 2);
  ASSERT_EQ(lossy.report.status, receiver_status::complete) << lossy.report.message;

  ASSERT_GE(lossy.report.recovery_ms.size(), 20u) << "too few losses to measure";
  const int64_t median = median_of(lossy.report.recovery_ms);
  EXPECT_LT(median, 10) << "ms from request to re-sent packet, median of "
                        << lossy.report.recovery_ms.size();
  EXPECT_LT(lossy.wakes_per_second, clean.wakes_per_second + 20)
      << "clean: " << clean.wakes_per_second << " a second; the receivers went unheard for "
      << clean.longest_unheard.count() << " and " << lossy.longest_unheard.count() << " ms";
}

TEST_F(EndToEnd, RefusesBadRequestsAndGoesOnServing) {
  std::filesystem::create_symlink("../relaykeeper-config.xml", folder() / "vod/settings.bin");
  ASSERT_NO_FATAL_FAILURE(start());
  struct refusal {
    const char* name;
    std::string path;
    uint32_t result;
  };
  // A name with a NUL in it is refused as a malformed request, before any file is looked up.
  const refusal refusals[] = {
      {"missing file", "nothing-here.bin", 10},
      {"configuration above the folder", "../relaykeeper-config.xml", 10},
      {"link out of the folder", "settings.bin", 10},
      {"folder", "folder", 10},
      {"name with a NUL", std::string("demo.ts\0.bin", 12), 1},
  };
  for (const refusal& c : refusals) {
    const receiver_report r = receive(download_of(c.path), m_udp_port, nullptr);
    EXPECT_EQ(r.status, receiver_status::refused) << c.name << ": " << r.message;
    EXPECT_EQ(r.reply.result, c.result) << c.name;
  }

  background_receiver first(play_of("demo.ts", "viewer"), m_udp_port);
  ASSERT_TRUE(first.wait_for_media());
  receiver_settings again = play_of("demo.ts", "viewer");
  again.session_id = "another-session";
  const receiver_report r = receive(again, m_udp_port, nullptr);
  EXPECT_EQ(r.status, receiver_status::refused) << r.message;
  EXPECT_EQ(r.reply.result, 8u);

  expect_download_works();
}

TEST_F(EndToEnd, RefusesAClientBeyondTheLimit) {
  ASSERT_NO_FATAL_FAILURE(start(1));
  background_receiver first(play_of("demo.ts", "first"), m_udp_port);
  ASSERT_TRUE(first.wait_for_media());
  const receiver_report r = receive(play_of("demo.ts", "second"), m_udp_port, nullptr);
  EXPECT_EQ(r.status, receiver_status::refused) << r.message;
  EXPECT_EQ(r.reply.result, 3u);
}

TEST_F(EndToEnd, TerminationStopsEveryReceiverAndExitsCleanly) {
  ASSERT_NO_FATAL_FAILURE(start());
  background_receiver first(play_of("demo.ts", "first"), m_udp_port);
  background_receiver second(play_of("demo.ts", "second"), m_udp_port);
  ASSERT_TRUE(first.wait_for_media());
  ASSERT_TRUE(second.wait_for_media());
  ASSERT_TRUE(m_daemon->signal(SIGTERM));
  EXPECT_EQ(m_daemon->wait_for_exit(5000), 0);
  for (const receiver_report& r : {first.wait_for_end(), second.wait_for_end()}) {
    EXPECT_EQ(r.status, receiver_status::server_stopped) << r.message;
    EXPECT_EQ(r.server_stop_reason, 4);
  }
}

TEST_F(EndToEnd, MalformedConfigurationExitsWithAMessage) {
  m_folder.write("relaykeeper-config.xml", "<ID>broken</ID>\n<LIMITS><CLIENTS>1</LIMITS>\n");
  EXPECT_EQ(m_daemon->launch(kStartMs), 2);
  EXPECT_NE(m_daemon->standard_error().find("relaykeeper: "), std::string::npos)
      << m_daemon->standard_error();
  EXPECT_EQ(m_daemon->processes_left(), 0);
}

}  // namespace
