// Migrations of a streaming session against the built server, through the lossy relay, with
// files whose bytes name their own offset: every packet the receiver gets, first copy or
// retransmission, is checked against what its number stands for.
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <boost/asio/ip/udp.hpp>

#include "daemon_fixture.h"
#include "media_fixture.h"
#include "tools/receiver/receiver_codec.h"
#include "tools/relay/lossy_relay.h"

namespace {

using namespace e2e;
using rk_tools::playback_command;
using rk_tools::receiver_report;
using rk_tools::receiver_settings;
using rk_tools::receiver_status;
using clock_type = std::chrono::steady_clock;
using udp = boost::asio::ip::udp;

constexpr int64_t kPayload = 1316;
constexpr uint32_t kSeconds = 20;
// a.ts: 1 Mbit/s, b.ts: 4 Mbit/s, both 20 s; c.ts (written by the tests that use it):
// 16 Mbit/s, 8 s. Their patterns start at different origins.
constexpr int64_t kSizeA = 1000000 / 8 * kSeconds;
constexpr int64_t kSizeB = 4000000 / 8 * kSeconds;
constexpr uint32_t kSecondsC = 8;
constexpr int64_t kSizeC = 16000000 / 8 * kSecondsC;
constexpr int64_t kOriginA = 0;
constexpr int64_t kOriginB = int64_t{1} << 28;
constexpr int64_t kOriginC = int64_t{2} << 28;
constexpr int64_t kFrameBytes = 4000;
constexpr int kKeyEvery = 25;  // a key frame every 100,000 bytes
constexpr uint32_t kSsrc2 = 0x524B0002;
constexpr uint32_t kSsrc3 = 0x524B0003;

// One media packet as the receiver got it.
struct arrival {
  uint8_t counter;
  uint32_t number;
  bool late;
  uint32_t w;
  bool end;
  std::vector<uint8_t> payload;
  std::chrono::steady_clock::time_point at;
};

// Where a payload's bytes come from: the pattern offset of its first byte (file origin plus
// offset), found from the big-endian offset words it carries; none for fewer than 7 bytes.
std::optional<int64_t> pattern_offset(const std::vector<uint8_t>& payload) {
  for (int64_t shift = 0; shift < 4 && shift + 4 <= static_cast<int64_t>(payload.size());
       ++shift) {
    const uint8_t* p = payload.data() + shift;
    const int64_t word = (int64_t{p[0]} << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
    const int64_t start = word - shift;
    if ((word & 3) != 0 || start < 0 || payload.size() < 7) continue;
    if (pattern_mismatch(payload.data(), payload.size(), start) == -1) return start;
  }
  return std::nullopt;
}

const char* file_of(int64_t pattern) {
  return pattern >= kOriginC ? "c" : pattern >= kOriginB ? "b" : "a";
}
int64_t offset_in_file(int64_t pattern) {
  return pattern - (pattern >= kOriginC ? kOriginC : pattern >= kOriginB ? kOriginB : kOriginA);
}

// A stretch of one run that came from one file.
struct segment {
  std::string file;
  int64_t first_offset;  // in the file
  uint32_t first_number;
};

// A receiver that opens a session and then asks for migrations with a fresh number each,
// to two files in turn, ten every 10 ms until stopped, counting the answers: a sender who
// knows the session's address and SSRC, or a receiver gone wrong. Owner: the test.
// Threads: a reader and a sender of its own; the waits and getters are the test's.
class migration_flooder {
 public:
  migration_flooder(uint16_t server_port, const std::string& path,
                    std::vector<std::string> targets)
      : m_socket(m_io, udp::endpoint(boost::asio::ip::address_v4::loopback(), 0)),
        m_server(boost::asio::ip::address_v4::loopback(), server_port),
        m_targets(std::move(targets)) {
    // Room for the media of the files it moves to while the reader is descheduled.
    const int size = 8 << 20;
    setsockopt(m_socket.native_handle(), SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    const timeval wait{0, 100000};
    setsockopt(m_socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    m_reader = std::thread([this] { read(); });
    rk_tools::download_request r;
    r.node_id = "flooder";
    r.session_id = "flooder-session";
    r.kind = rk_tools::wire::kKindProgressive;
    r.path = path;
    m_socket.send_to(boost::asio::buffer(rk_tools::receiver_codec::download(r, 1, kSsrc)),
                     m_server);
  }
  ~migration_flooder() {
    stop();
    m_reading = false;
    m_reader.join();
  }

  // Whether the session opened within 10 s.
  bool opened() {
    std::unique_lock<std::mutex> hold(m_lock);
    m_changed.wait_for(hold, std::chrono::seconds(10), [this] { return m_open_result >= 0; });
    return m_open_result == rk_tools::wire::kResultOk;
  }
  void start() {
    m_sender = std::thread([this] { flood(); });
  }
  // Waits until `count` requests went out; false after 10 s.
  bool wait_sent(int count) {
    std::unique_lock<std::mutex> hold(m_lock);
    return m_changed.wait_for(hold, std::chrono::seconds(10), [&] { return m_sent >= count; });
  }
  // Stops sending; the requests sent.
  int stop() {
    m_flooding = false;
    if (m_sender.joinable()) m_sender.join();
    std::lock_guard<std::mutex> hold(m_lock);
    return m_sent;
  }
  int answers() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_answers;
  }

 private:
  static constexpr uint32_t kSsrc = 0x524B00F1;

  void flood() {
    const auto start = clock_type::now();
    for (int batch = 0; m_flooding; ++batch) {
      for (int i = 0; i < 10; ++i) {
        std::lock_guard<std::mutex> hold(m_lock);
        rk_tools::migrate_request r;
        // Past the end of the file playing: never reached, so no move keeps a file's index
        // loaded for the next request to find.
        r.position = 1000000;
        r.new_ssrc = kSsrc;
        r.file = m_targets[m_sent % m_targets.size()];
        const uint32_t seq = static_cast<uint32_t>(m_sent) + 2;  // 1 opened the session
        boost::system::error_code ec;
        m_socket.send_to(boost::asio::buffer(rk_tools::receiver_codec::migrate(r, seq, kSsrc)),
                         m_server, 0, ec);
        if (!ec) ++m_sent;
      }
      m_changed.notify_all();
      std::this_thread::sleep_until(start + std::chrono::milliseconds(10 * (batch + 1)));
    }
  }

  void read() {
    std::vector<uint8_t> buffer(65536);
    while (m_reading) {
      const ssize_t n = recv(m_socket.native_handle(), buffer.data(), buffer.size(), 0);
      rk_tools::session_message m;
      if (n <= 0 || !rk_tools::receiver_codec::read_message(buffer.data(), n, m)) continue;
      rk_tools::open_reply reply;
      std::lock_guard<std::mutex> hold(m_lock);
      if (m.message_id == rk_tools::wire::kMigrateRequest) {
        ++m_answers;
      } else if (rk_tools::receiver_codec::read_open_reply(m, reply)) {
        m_open_result = static_cast<int64_t>(reply.result);
      }
      m_changed.notify_all();
    }
  }

  boost::asio::io_context m_io;
  udp::socket m_socket;
  const udp::endpoint m_server;
  const std::vector<std::string> m_targets;
  mutable std::mutex m_lock;
  std::condition_variable m_changed;
  int64_t m_open_result = -1;
  int m_sent = 0;
  int m_answers = 0;
  std::atomic<bool> m_flooding{true};
  std::atomic<bool> m_reading{true};
  std::thread m_reader;
  std::thread m_sender;
};

class migration_test : public daemon_fixture {
 protected:
  void SetUp() override {
    daemon_fixture::SetUp();
    write_timed_file(folder() / "vod/a.ts", kSizeA, kSeconds * 1000, kOriginA, kFrameBytes,
                     kKeyEvery);
    write_timed_file(folder() / "vod/b.ts", kSizeB, kSeconds * 1000, kOriginB, kFrameBytes,
                     kKeyEvery);
  }

  receiver_report play(receiver_settings s, double loss, uint32_t seed) {
    rk_tools::relay_settings rs;
    rs.server = {boost::asio::ip::address_v4::loopback(), m_udp_port};
    rs.down.loss = loss;
    rs.down.seed = seed;
    rs.up.loss = loss;
    rs.up.seed = seed + 1;
    rk_tools::lossy_relay relay(rs);
    relay.start();
    s.media_observer = [this](const rk_tools::media_packet& p) {
      m_arrivals.push_back({p.seek_counter, p.sequence, p.late, p.block_word, p.end,
                            std::vector<uint8_t>(p.payload, p.payload + p.payload_size),
                            std::chrono::steady_clock::now()});
    };
    const receiver_report r = receive(s, relay.port(), nullptr, 60000);
    relay.stop();
    return r;
  }

  static playback_command migrate(int64_t at_ms, const std::string& file, int64_t ahead, bool cut,
                                  uint32_t ssrc, bool lose_answer = false) {
    playback_command c(playback_command::type::migrate, 0, at_ms);
    c.migrate.file = file;
    c.migrate.position = ahead;
    c.migrate.from_received = true;
    c.migrate.cut_at_new_position = cut;
    c.migrate.new_ssrc = ssrc;
    c.migrate.lose_first_answer = lose_answer;
    return c;
  }

  // Checks every arrival against the others and against the files, and returns the
  // stretches each run is made of, in order.
  std::map<uint8_t, std::vector<segment>> check_arrivals() {
    std::map<std::pair<uint8_t, uint32_t>, const arrival*> first;
    std::map<std::pair<uint8_t, uint32_t>, int> fresh_copies;
    for (const arrival& a : m_arrivals) {
      const auto key = std::make_pair(a.counter, a.number);
      if (!a.late) ++fresh_copies[key];
      const auto known = first.emplace(key, &a);
      if (known.second) continue;
      // Every copy of a number, retransmissions included, is the packet it first was.
      const arrival& f = *known.first->second;
      EXPECT_TRUE(a.payload == f.payload && a.w == f.w && a.end == f.end)
          << "number " << a.number << " of run " << int(a.counter) << " came with other bytes";
    }
    for (const auto& c : fresh_copies) {
      EXPECT_EQ(c.second, 1) << "number " << c.first.second << " of run " << int(c.first.first)
                             << " was sent " << c.second << " times";
    }

    std::map<uint8_t, std::vector<segment>> runs;
    // Per run: the last number whose bytes told where they came from, and where they ended.
    std::map<uint8_t, std::pair<uint32_t, int64_t>> last;
    for (const auto& entry : first) {
      const arrival& a = *entry.second;
      const std::optional<int64_t> at = pattern_offset(a.payload);
      if (a.payload.size() >= 7) {
        EXPECT_TRUE(at.has_value()) << "number " << a.number << " holds no file's bytes";
      }
      if (a.w != 0) {
        // A packet cut at a switch: its length in bits 14-31, and it ends on a frame.
        EXPECT_EQ(a.w, static_cast<uint32_t>(a.payload.size()) << 14) << a.number;
        if (at) {
          EXPECT_EQ((offset_in_file(*at) + static_cast<int64_t>(a.payload.size())) % kFrameBytes,
                    0)
              << a.number;
        }
      }
      if (!at) continue;
      // A stretch goes on where the number before it ended (whole packets in between, when
      // some never came); anything else begins another.
      std::vector<segment>& run = runs[a.counter];
      const auto before = last.find(a.counter);
      const bool goes_on =
          before != last.end() &&
          before->second.second + (a.number - before->second.first - 1) * kPayload == *at;
      if (run.empty() || !goes_on) run.push_back({file_of(*at), offset_in_file(*at), a.number});
      last[a.counter] = {a.number, *at + static_cast<int64_t>(a.payload.size())};
    }
    return runs;
  }

  // Plays `from` and moves to `to` at `at_ms` (10 numbers after the highest received, the
  // SSRC kept) on a clean path, until `play_ms`; checks that the session ran and the move was
  // answered ok, and that the run is `from` then `to`; `run` gets its stretches.
  void move_on_clean_path(const std::string& from, const std::string& to, bool cut, int64_t at_ms,
                          int64_t play_ms, receiver_report& r, std::vector<segment>& run) {
    m_arrivals.clear();
    receiver_settings s = play_of(from + ".ts", "viewer-" + from);
    s.commands = {migrate(at_ms, to + ".ts", 10, cut, 0)};
    s.play_ms = play_ms;
    r = play(s, 0, 21);
    ASSERT_NO_FATAL_FAILURE(expect_all_answered_ok(r, 1));
    one_run_of({from, to}, run);
  }

  // The session ran as asked and each of its `commands` was answered ok.
  static void expect_all_answered_ok(const receiver_report& r, std::size_t commands) {
    EXPECT_EQ(r.status, receiver_status::complete) << r.message;
    ASSERT_EQ(r.commands.size(), commands);
    for (const auto& c : r.commands) EXPECT_EQ(c.result, 0);
  }

  // The arrivals make one run, of `files` in this order; `run` gets its stretches.
  // big1.ts and big2.ts, whose indexes take a while to load: 4 million entries, 48 MB each.
  void write_slow_files() {
    constexpr int64_t kBigFrames = 4000000;
    constexpr int64_t kBigFrameBytes = 10;
    for (const char* big : {"big1.ts", "big2.ts"}) {
      write_timed_file(folder() / "vod" / big, kBigFrames * kBigFrameBytes, kSeconds * 1000,
                       kOriginC, kBigFrameBytes, kKeyEvery);
    }
  }

  void one_run_of(const std::vector<std::string>& files, std::vector<segment>& run) {
    const auto runs = check_arrivals();
    ASSERT_EQ(runs.size(), 1u);
    run = runs.begin()->second;
    ASSERT_EQ(files_of(run), files);
  }

  static std::vector<std::string> files_of(const std::vector<segment>& run) {
    std::vector<std::string> out;
    for (const segment& s : run) out.push_back(s.file);
    return out;
  }

  std::vector<arrival> m_arrivals;
};

// a, then b, then a again, with new SSRCs and both cut modes, through 2 % loss both ways.
// The first migration's answer is taken as lost: the repeat gets the same answer.
TEST_F(migration_test, AToBAndBackAgainEveryByteWhereItsNumberSays) {
  ASSERT_NO_FATAL_FAILURE(start());
  receiver_settings s = play_of("a.ts", "viewer");
  s.commands = {migrate(2000, "b.ts", 40, false, kSsrc2, true),
                migrate(5000, "a.ts", 60, true, kSsrc3)};
  s.play_ms = 8000;
  const receiver_report r = play(s, 0.02, 11);
  ASSERT_NO_FATAL_FAILURE(expect_all_answered_ok(r, 2));
  EXPECT_EQ(r.commands[0].lost_result, 0);
  EXPECT_TRUE(r.commands[0].repeat_answered_alike);
  EXPECT_GT(r.recovered, 0u);

  std::vector<segment> run;
  ASSERT_NO_FATAL_FAILURE(one_run_of({"a", "b", "a"}, run));
  EXPECT_EQ(run[0].first_offset, 0);
  // Each new file goes on from a key frame.
  for (std::size_t i = 1; i < run.size(); ++i)
    EXPECT_EQ(run[i].first_offset % (kFrameBytes * kKeyEvery), 0) << i;
}

// From 1 Mbit/s to 4 Mbit/s: the session keeps up with the new file, at its rate.
TEST_F(migration_test, AFasterFilePlaysAtItsOwnRate) {
  ASSERT_NO_FATAL_FAILURE(start());
  receiver_report r;
  std::vector<segment> run;
  ASSERT_NO_FATAL_FAILURE(move_on_clean_path("a", "b", false, 1500, 9000, r, run));
  const uint32_t first_b = run[1].first_number;
  // b's payload over five seconds, from a second after it began, each number once.
  std::optional<std::chrono::steady_clock::time_point> start_b;
  std::set<uint32_t> counted;
  int64_t bytes = 0;
  for (const arrival& a : m_arrivals) {
    if (a.number < first_b) continue;
    if (!start_b) start_b = a.at;
    const auto since = a.at - *start_b;
    if (since < std::chrono::seconds(1) || since >= std::chrono::seconds(6)) continue;
    if (counted.insert(a.number).second) bytes += static_cast<int64_t>(a.payload.size());
  }
  const double rate = bytes * 8.0 / 5.0;
  EXPECT_NEAR(rate, 4000000.0, 4000000.0 * 0.05) << bytes << " bytes of b in 5 s";
}

// Migrations to a file of four times the bit rate, 1 to 4 and 4 to 16 Mbit/s, on a clean
// path: every number of the run arrives as a first copy, the packet cut at the switch
// included, before anything of the new file. The new file's maximum restarts the session's
// rate window, which refuses the first packet offered after it.
TEST_F(migration_test, AMigrationToAnotherBitRateSendsEveryNumberFirstTime) {
  write_timed_file(folder() / "vod/c.ts", kSizeC, kSecondsC * 1000, kOriginC, kFrameBytes,
                   kKeyEvery);
  ASSERT_NO_FATAL_FAILURE(start());
  const std::pair<std::string, std::string> steps[] = {{"a", "b"}, {"b", "c"}};
  for (const auto& step : steps) {
    SCOPED_TRACE(step.first + " to " + step.second);
    receiver_report r;
    std::vector<segment> run;
    ASSERT_NO_FATAL_FAILURE(
        move_on_clean_path(step.first, step.second, true, 1200, 3500, r, run));
    std::set<uint32_t> first_copies;
    for (const arrival& a : m_arrivals) {
      if (!a.late) first_copies.insert(a.number);
    }
    ASSERT_FALSE(first_copies.empty());
    for (uint32_t n = *first_copies.begin(); n < run[1].first_number + 100; ++n) {
      EXPECT_EQ(first_copies.count(n), 1u) << "number " << n << " came only when asked for";
    }
  }
}

// A request that names the file playing while a migration is pending, through 2 % loss
// both ways: a rate change for that file, answered ok, and the pending migration happens at
// the number it was asked for, the playing file going on unbroken until then.
TEST_F(migration_test, ARateChangeForThePlayingFileKeepsThePendingMigration) {
  ASSERT_NO_FATAL_FAILURE(start());
  receiver_settings s = play_of("a.ts", "viewer");
  s.commands = {migrate(1000, "b.ts", 250, false, 0), migrate(1800, "a.ts", 0, false, 0)};
  s.commands[1].migrate.bit_rate = 1100000;
  s.play_ms = 6000;
  const receiver_report r = play(s, 0.02, 51);
  ASSERT_NO_FATAL_FAILURE(expect_all_answered_ok(r, 2));
  std::vector<segment> run;
  ASSERT_NO_FATAL_FAILURE(one_run_of({"a", "b"}, run));
  // a is left at the frame of the named packet's time: that packet, or one of the few before
  // it that hold the frame's start.
  const uint32_t named = r.commands[0].position;
  EXPECT_LE(run[1].first_number, named + 1);
  EXPECT_GE(run[1].first_number + kFrameBytes / kPayload, named);
}

// Two sessions move at once to files whose indexes are slow to load (4 million entries,
// 48 MB each), with an I/O pool of two threads: a third session's keep-alives, sent every
// 250 ms meanwhile, are each answered at once, and both moves are answered ok when their
// files are open. Opened on the I/O pool, the two loads held both of its threads and no
// datagram of any session was read until one was done.
TEST_F(migration_test, KeepAlivesOfOtherSessionsAreAnsweredWhileIndexesLoad) {
  write_slow_files();
  ASSERT_NO_FATAL_FAILURE(start(100, "<THREADS><IO>2</IO><VOD>1</VOD></THREADS>\n"));

  receiver_settings watch = play_of("a.ts", "watcher");
  watch.keep_alive_ms = 250;
  watch.play_ms = 6000;
  background_receiver watcher(watch, m_udp_port);
  ASSERT_TRUE(watcher.wait_for_media());
  std::vector<std::unique_ptr<background_receiver>> movers;
  for (const char* big : {"big1.ts", "big2.ts"}) {
    receiver_settings s = play_of("a.ts", std::string("mover-") + big);
    s.commands = {migrate(1000, big, 10, false, 0)};
    s.play_ms = 4000;
    movers.push_back(std::make_unique<background_receiver>(s, m_udp_port));
  }
  for (const auto& mover : movers) {
    const receiver_report r = mover->wait_for_end();
    ASSERT_NO_FATAL_FAILURE(expect_all_answered_ok(r, 1));
  }
  const receiver_report w = watcher.wait_for_end();
  EXPECT_EQ(w.status, receiver_status::complete) << w.message;
  EXPECT_GT(w.keep_alives, 15u);
  EXPECT_EQ(w.unanswered, 0u);
  EXPECT_LT(w.longest_keep_alive_wait_ms, 150);
}

// One session asks for migrations with a fresh number each, a thousand a second, to files
// whose indexes take a while to load (4 million entries, 48 MB each), while another session
// moves to a small file: that move is answered as soon as the flooder's one job in work has
// ended, the flooder's requests are nearly all dropped unanswered, and the log says so in a
// line or two. Before, each request the session's buffers held an answer for was queued:
// the other session's move waited behind sixteen index loads, and its receiver gave up
// before the answer came.
TEST_F(migration_test, AFloodOfMigrationsHoldsNoOtherSessionsMoveBack) {
  write_slow_files();
  ASSERT_NO_FATAL_FAILURE(start());

  migration_flooder flooder(m_udp_port, "a.ts", {"big1.ts", "big2.ts"});
  ASSERT_TRUE(flooder.opened());
  flooder.start();
  ASSERT_TRUE(flooder.wait_sent(100));

  receiver_settings s = play_of("a.ts", "mover");
  s.commands = {migrate(500, "b.ts", 10, false, 0)};
  s.play_ms = 2500;
  const receiver_report r = receive(s, m_udp_port, nullptr);
  const int sent = flooder.stop();

  EXPECT_EQ(r.status, receiver_status::complete) << r.message;
  ASSERT_EQ(r.commands.size(), 1u);
  EXPECT_EQ(r.commands[0].result, 0) << "the move was not answered";
  // The receiver gives up after 3 s; one 48 MB index load takes about 0.4 s.
  EXPECT_LT(r.commands[0].answered_ms - r.commands[0].sent_ms, 2500);
  EXPECT_LT(flooder.answers(), sent / 10) << sent << " asked";

  stop_server();
  std::vector<std::string> migration_lines;
  for (const std::string& line : log_lines()) {
    if (line.find("migrat") != std::string::npos) migration_lines.push_back(line);
  }
  EXPECT_LE(migration_lines.size(), 6u) << most_frequent(migration_lines);
}

// A migration to the same point of a file of four times the packets (numbered on from a's),
// then a seek back in it, through 5 % loss both ways: the new run is numbered by the file's
// own numbers, and every number, first copy or retransmission, is its packet.
TEST_F(migration_test, ASeekBackAfterAMigrationKeepsEveryNumberItsPacket) {
  ASSERT_NO_FATAL_FAILURE(start());
  receiver_settings s = play_of("a.ts", "viewer");
  s.commands = {migrate(1500, "b.ts", 0, false, kSsrc2),
                playback_command(playback_command::type::seek_bytes, kPayload * 200, 4000)};
  s.commands[0].migrate.from_received = false;  // at the last number the server sent
  s.play_ms = 8000;
  const receiver_report r = play(s, 0.05, 31);
  EXPECT_EQ(r.status, receiver_status::complete) << r.message;
  ASSERT_EQ(r.commands.size(), 2u);
  EXPECT_EQ(r.commands[0].result, 0);
  EXPECT_EQ(r.commands[1].result, 0);
  EXPECT_GT(r.recovered, 0u);

  const auto runs = check_arrivals();
  ASSERT_EQ(runs.size(), 2u);
  const std::vector<segment>* before = nullptr;
  const std::vector<segment>* after = nullptr;
  for (const auto& run : runs) {
    (run.second.front().file == "a" ? before : after) = &run.second;
  }
  ASSERT_TRUE(before && after);
  EXPECT_EQ(files_of(*before), (std::vector<std::string>{"a", "b"}));
  ASSERT_EQ(files_of(*after), std::vector<std::string>{"b"});
  EXPECT_EQ(after->front().first_number, 200u);
  EXPECT_EQ(after->front().first_offset, kPayload * 200);
}

}  // namespace
