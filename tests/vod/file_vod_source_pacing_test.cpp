#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/fake_clock.h"
#include "media_fixture.h"
#include "recording_source_handler.h"
#include "source_fixture.h"
#include "support/log_capture.h"
#include "vod/file_vod_source.h"

namespace {

constexpr int64_t ms = 1000;  // fake clock units per millisecond
constexpr int header = 14;    // download packets
constexpr int stream_header = 30;

class file_vod_source_pacing : public ::testing::Test {
 protected:
  // Downloads are used wherever the 1420-byte payload and 14-byte header keep numbers plain.
  std::shared_ptr<file_vod_source> download(int64_t size, int bit_rate = 8000000) {
    auto source = files.download("d" + std::to_string(++m_count), size, bit_rate);
    if (source) attach(*source);
    return source;
  }
  void attach(file_vod_source& source) {
    source.set_data_handler(&handler);
    source.set_status_handler(&handler);
  }
  // Calls work() once per millisecond until it returns non-zero; the calls made.
  int pump_until_sent(file_vod_source& source, int limit = 100000) {
    for (int calls = 1; calls <= limit; ++calls) {
      clock.advance(ms);
      if (source.work(scratch) != 0) return calls;
    }
    return -1;
  }
  // One pass of a pump thread: work(), then the batch leaves.
  int pass(file_vod_source& source) {
    const int result = source.work(scratch);
    source.batch_left();
    return result;
  }
  std::size_t accepted_count() const { return handler.accepted().size(); }
  // Where a payload handed over came from, checked against the pattern.
  static void expect_payload(const recording_source_handler::packet& packet, int head,
                             int64_t offset, std::size_t length) {
    ASSERT_EQ(packet.bytes.size(), head + length) << "sequence " << packet.sequence;
    EXPECT_EQ(pattern_mismatch(packet.bytes.data() + head, length, offset), -1)
        << "sequence " << packet.sequence;
  }

  fake_clock clock{1000000 * ms};
  source_files files;
  recording_source_handler handler;
  file_vod_source::batch_buffer scratch;  // lent to every work(), as a pump thread does

 private:
  int m_count = 0;
};

TEST_F(file_vod_source_pacing, EightMegabitsInBatchesOfTwenty) {
  auto source = files.streaming("movie.ts", 1316 * 100, 2000, 8000000);
  ASSERT_NE(source, nullptr);
  attach(*source);
  EXPECT_EQ(source->work(scratch), 0);  // starts the clock
  std::vector<int> sent_at;
  for (int t = 1; t <= 60; ++t) {
    clock.advance(ms);
    const int result = source->work(scratch);
    if (result != 0) {
      EXPECT_EQ(result, 21) << t;
      sent_at.push_back(t);
    }
  }
  // Twenty packets of 1316 bytes are 26.32 ms of an 8 Mbit/s stream: nothing else is charged.
  EXPECT_EQ(sent_at, (std::vector<int>{1, 27, 53}));
  const auto packets = handler.accepted();
  ASSERT_EQ(packets.size(), 60u);
  for (int i = 0; i < 60; ++i) {
    const auto& packet = packets[i];
    EXPECT_EQ(packet.sequence, i);
    expect_payload(packet, stream_header, int64_t(i) * 1316, 1316);
    // Header room: 0x08 and the seek counter, the flow-control bits, a zero block.
    EXPECT_EQ(packet.bytes[12], 0x08);
    EXPECT_EQ(packet.bytes[13], 0);
    EXPECT_EQ(std::vector<uint8_t>(packet.bytes.begin() + 14, packet.bytes.begin() + 30),
              std::vector<uint8_t>(16, 0));
  }
  EXPECT_EQ(handler.notices, 60 - 3);
}

TEST_F(file_vod_source_pacing, RefusedPacketGoesFirstOnceTheBudgetCoversTheBatch) {
  auto source = download(1420 * 50);
  ASSERT_NE(source, nullptr);
  source->work(scratch);
  handler.answers = {1, 1, 1, 0};
  clock.advance(ms);
  EXPECT_EQ(source->work(scratch), 4);  // three accepted, plus one
  clock.advance(ms);
  EXPECT_EQ(source->work(scratch), 0);  // the budget has not caught up with what went
  // The three packets (4260 bytes) are charged against the schedule begun at the first
  // call: at 8 Mbit/s the budget passes them at 5 ms, three calls on.
  EXPECT_EQ(pump_until_sent(*source), 3);
  const auto offered = handler.offered;
  ASSERT_GE(offered.size(), 6u);
  EXPECT_EQ(offered[3].sequence, 3);
  EXPECT_FALSE(offered[3].accepted);
  EXPECT_EQ(offered[4].sequence, 3);
  EXPECT_EQ(offered[4].bytes, offered[3].bytes);
  EXPECT_EQ(offered[5].sequence, 4);
  for (const auto& packet : handler.accepted()) {
    expect_payload(packet, header, int64_t(packet.sequence) * 1420, 1420);
  }
}

// A sink whose packet-rate limit lets one packet through per call: it takes the held packet
// and refuses the next. The held packet is charged, so the stream keeps the source's rate
// instead of running at whatever the sink's limit allows.
TEST_F(file_vod_source_pacing, SinkTakingOnePacketACallStaysAtTheBitRate) {
  auto source = download(1420 * 2000, 1000000);  // about 88 packets a second
  ASSERT_NE(source, nullptr);
  for (int i = 0; i < 4000; ++i) handler.answers.push_back(i % 2);
  source->work(scratch);
  for (int t = 0; t < 1000; ++t) {
    clock.advance(ms);
    source->work(scratch);
  }
  const double per_second = 1000000.0 / (1420 * 8);
  EXPECT_LE(handler.accepted().size(), per_second * 1.1);
  EXPECT_GE(handler.accepted().size(), per_second * 0.8);
}

// A sink that refuses now and then (its packet-rate window has just begun) only delays
// packets: the stream still leaves at its bit rate.
TEST_F(file_vod_source_pacing, ShortRefusalsKeepTheBitRate) {
  auto source = files.streaming("movie.ts", 1316 * 3000, 10000, 8000000);
  ASSERT_NE(source, nullptr);
  attach(*source);
  for (int i = 0; i < 4000; ++i) handler.answers.push_back(i % 10 != 9);
  source->work(scratch);
  for (int t = 0; t < 2000; ++t) {
    clock.advance(ms);
    source->work(scratch);
  }
  const double two_seconds = 2 * 8000000.0 / (1316 * 8);
  EXPECT_GE(handler.accepted().size(), two_seconds * 0.99);
  EXPECT_LE(handler.accepted().size(), two_seconds + 21);
}

// A sink that refused for a long time gets at most one batch more than the rate once it
// takes packets again, not everything the refusal held back.
TEST_F(file_vod_source_pacing, ALongRefusalOwesOneBatchAtMost) {
  auto source = download(1420 * 2000);  // 8 Mbit/s: about 700 packets a second
  ASSERT_NE(source, nullptr);
  handler.answers = {0};
  source->work(scratch);
  clock.advance(ms);
  EXPECT_EQ(source->work(scratch), 1);  // the first packet is refused and held
  for (int t = 0; t < 500; ++t) {
    handler.answers = {0};
    clock.advance(ms);
    source->work(scratch);
  }
  EXPECT_EQ(handler.accepted().size(), 0u);
  clock.advance(ms);
  EXPECT_EQ(source->work(scratch), 20);  // the held packet and the rest of one batch
  for (int t = 1; t < 100; ++t) {
    clock.advance(ms);
    source->work(scratch);
  }
  // 100 ms at the rate are 70 packets; the debt adds one batch and the batch that the
  // budget's remainder lets go at once, not the 350 packets of the half second refused.
  const double rate = 100 * 8000000.0 / (1420 * 8000);
  EXPECT_GE(handler.accepted().size(), rate);
  EXPECT_LE(handler.accepted().size(), rate + 41);
}

// A pump thread that ran late (a slow read of a disk that spun down, on the same thread)
// does not make up for it at once: after 200 ms without a call, the passes that follow back
// to back send one batch, and the stream goes on at its pace from there.
TEST_F(file_vod_source_pacing, ALateThreadSendsOneBatchAtOnceThenThePace) {
  auto source = download(1420 * 4000);  // 8 Mbit/s: about 700 packets a second
  ASSERT_NE(source, nullptr);
  source->work(scratch);
  for (int t = 0; t < 100; ++t) {
    clock.advance(ms);
    source->work(scratch);
  }
  clock.advance(200 * ms);
  const std::size_t before = handler.accepted().size();
  for (int pass = 0; pass < 20; ++pass) source->work(scratch);
  EXPECT_EQ(handler.accepted().size() - before, 20u) << "back to back after the stall";
  const std::size_t burst_end = handler.accepted().size();
  for (int t = 0; t < 100; ++t) {
    clock.advance(ms);
    source->work(scratch);
  }
  const double rate = 100 * 8000000.0 / (1420 * 8000);
  EXPECT_GE(handler.accepted().size() - burst_end, rate - 20);
  EXPECT_LE(handler.accepted().size() - burst_end, rate + 20);
}

// A pass held up 200 ms puts its batch on the wire late: held up before it (the process
// stopped while the thread rested), after it read its budget (a slow read inside work()) or
// while its batch was being sent. The pass right after, or the first after the clock's next
// tick, found a batch owed and sent it right behind: 40 datagrams back to back. Now the
// passes right after send nothing, and the next batch goes when the pace allows: 28.4 ms of
// payload after the late one, less the 2 ms an ordinary pass keeps.
TEST_F(file_vod_source_pacing, ABatchThatLeftLateIsNotFollowedByASecondAtOnce) {
  enum class stall { before_the_call, inside_work, in_the_send };
  struct stall_case {
    const char* name;
    stall where;
  };
  for (const stall_case& c : {stall_case{"before the call", stall::before_the_call},
                              stall_case{"inside work()", stall::inside_work},
                              stall_case{"in the send", stall::in_the_send}}) {
    auto source = download(1420 * 4000);  // 8 Mbit/s: a batch of 20 every 28.4 ms
    ASSERT_NE(source, nullptr);
    source->work(scratch);
    for (int t = 0; t < 100; ++t) {
      clock.advance(ms);
      pass(*source);
    }
    // The pass that sends the next batch is the one held up 200 ms.
    const std::size_t before = accepted_count();
    for (int t = 0; t < 100 && accepted_count() == before; ++t) {
      clock.advance(ms);
      if (c.where == stall::before_the_call) clock.advance(200 * ms);
      if (c.where == stall::inside_work) {
        handler.during_packet = [&](int) {
          handler.during_packet = nullptr;
          clock.advance(200 * ms);
        };
      }
      source->work(scratch);
      handler.during_packet = nullptr;
      if (c.where == stall::in_the_send && accepted_count() != before) {
        clock.advance(200 * ms);
      }
      source->batch_left();
    }
    ASSERT_EQ(accepted_count() - before, 20u) << c.name << ": the late batch";
    for (int p = 0; p < 20; ++p) {
      clock.advance(5);
      pass(*source);
    }
    EXPECT_EQ(accepted_count() - before, 20u) << c.name << ": passes right behind it";
    int waited = 0;  // from the next tick on
    while (accepted_count() - before == 20u && ++waited < 100) {
      clock.advance(ms);
      pass(*source);
    }
    EXPECT_GE(waited, 25) << c.name;
    EXPECT_LE(waited, 29) << c.name;
  }
}

// The millisecond clock ticks inside ordinary passes too: at the largest rate (32,767 packets
// a second) two passes a millisecond, a tick in the second one's send. Such a tick is no late
// batch; forgiving it cost the download a share of its rate.
TEST_F(file_vod_source_pacing, ADownloadAtTheLargestRateKeepsItWithTicksInsideItsPasses) {
  constexpr int kLargestRate = 372238000;  // bit/s of 1420-byte payloads
  auto source = download(1420 * 40000, kLargestRate);
  ASSERT_NE(source, nullptr);
  source->work(scratch);
  for (int t = 0; t < 200; ++t) {
    pass(*source);
    source->work(scratch);
    clock.advance(ms);
    source->batch_left();
  }
  EXPECT_GE(accepted_count(), 0.99 * 32767 / 5);
}

// A download at the largest rate (32,767 packets a second: a batch every 0.6 ms) keeps it
// when the pump thread rests its ordinary 1 to 2 ms between its runs of passes, each run
// passing until the source has nothing more to send.
TEST_F(file_vod_source_pacing, ADownloadAtTheLargestRateKeepsItThroughOrdinaryRests) {
  constexpr int kLargestRate = 372238000;  // bit/s of 1420-byte payloads
  for (const int64_t rest : {1 * ms, 3 * ms / 2, 2 * ms}) {
    auto source = download(1420 * 40000, kLargestRate);
    ASSERT_NE(source, nullptr);
    const std::size_t before = handler.accepted().size();
    source->work(scratch);
    for (int64_t t = 0; t < 200 * ms; t += rest) {
      clock.advance(rest);
      while (source->work(scratch) > 0) {
      }
    }
    EXPECT_GE(handler.accepted().size() - before, 0.99 * 32767 / 5) << rest << " us rests";
  }
}

TEST_F(file_vod_source_pacing, EndOfFilePacketsOncePerSecond) {
  auto source = download(1420 * 2 + 100);
  ASSERT_NE(source, nullptr);
  source->work(scratch);
  clock.advance(ms);
  EXPECT_EQ(source->work(scratch), 4);
  ASSERT_EQ(handler.accepted().size(), 3u);
  EXPECT_EQ(handler.accepted()[1].bytes[12], 0x08);
  EXPECT_EQ(handler.accepted()[2].bytes[12], 0x0C);  // the last packet carries the end mark
  expect_payload(handler.accepted()[2], header, 2840, 100);

  EXPECT_EQ(source->work(scratch), 0);  // the first end-of-file packet at once
  clock.advance(1000 * ms);
  EXPECT_EQ(source->work(scratch), 0);
  clock.advance(1 * ms);
  EXPECT_EQ(source->work(scratch), 0);
  const auto packets = handler.accepted();
  ASSERT_EQ(packets.size(), 5u);
  for (int i = 3; i < 5; ++i) {
    EXPECT_EQ(packets[i].sequence, i);
    EXPECT_EQ(packets[i].bytes.size(), size_t(header));
    EXPECT_EQ(packets[i].bytes[12], 0x0C);
  }
}

// A board without a real-time clock sets its time at the first sync: an hour forward let
// the budget of the whole hour out at once, an hour back held the stream for an hour.
TEST_F(file_vod_source_pacing, SettingTheSystemTimeNeitherBurstsNorStalls) {
  auto source = files.streaming("movie.ts", 1316 * 1000, 2000, 8000000);
  ASSERT_NE(source, nullptr);
  attach(*source);
  source->work(scratch);
  int batches = 0;
  for (int t = 1; t <= 300; ++t) {
    if (t == 100) clock.step_utc(fake_clock::kHourUs);
    if (t == 200) clock.step_utc(-2 * fake_clock::kHourUs);
    clock.advance(ms);
    const int result = source->work(scratch);
    if (result == 0) continue;
    EXPECT_EQ(result, 21) << t;
    ++batches;
  }
  // A batch of twenty every 26.32 ms, at 1, 27, 53, ... 290 ms, as if nothing had happened.
  EXPECT_EQ(batches, 12);
}

TEST_F(file_vod_source_pacing, ByteSeekStartsInsideAPacket) {
  auto source = download(1420 * 10);
  ASSERT_NE(source, nullptr);
  ASSERT_TRUE(source->seek_by_bytes(1000));
  source->work(scratch);
  clock.advance(ms);
  source->work(scratch);
  const auto packets = handler.accepted();
  ASSERT_GE(packets.size(), 2u);
  EXPECT_EQ(packets[0].sequence, 0);
  expect_payload(packets[0], header, 1000, 420);
  EXPECT_EQ(packets[1].sequence, 1);
  expect_payload(packets[1], header, 1420, 1420);
  EXPECT_EQ(packets[0].bytes[12], 0x09);  // the seek counter moved on
  int length = 0;
  EXPECT_EQ(source->get_sequence_location(0, length), 1000);
  EXPECT_EQ(length, 420);
}

TEST_F(file_vod_source_pacing, RefusedSeeksChangeNothing) {
  const auto stream = files.streaming("movie.ts", 1316 * 100, 2000, 8000000);
  ASSERT_NE(stream, nullptr);
  auto source = download(1420 * 10);
  ASSERT_NE(source, nullptr);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  EXPECT_FALSE(source->seek(100.5f));
  EXPECT_FALSE(source->seek(-1.0f));
  EXPECT_FALSE(source->seek(nan));
  EXPECT_FALSE(source->seek(inf));
  EXPECT_FALSE(source->seek(-inf));
  EXPECT_FALSE(source->seek_by_bytes(-1));
  EXPECT_FALSE(source->seek_by_bytes(1420 * 10 + 1));
  EXPECT_FALSE(stream->seek(nan));
  EXPECT_FALSE(stream->seek_by_time(2001, file_index::forward));
  EXPECT_FALSE(stream->seek_by_time(-1, file_index::forward));
  EXPECT_FALSE(source->set_playrate(nan));
  EXPECT_FALSE(source->set_playrate(-2.0f));
  EXPECT_FALSE(source->set_playrate(inf));
  EXPECT_EQ(source->pace_bitrate(), 8000000);
  EXPECT_EQ(source->seek_seq(), 0);
  EXPECT_EQ(stream->seek_seq(), 0);
  source->work(scratch);
  clock.advance(ms);
  source->work(scratch);
  ASSERT_FALSE(handler.accepted().empty());
  EXPECT_EQ(handler.accepted()[0].sequence, 0);
  expect_payload(handler.accepted()[0], header, 0, 1420);
}

TEST_F(file_vod_source_pacing, SeekToTheVeryEndSendsEndOfFilePackets) {
  auto source = download(1420 * 3);
  ASSERT_NE(source, nullptr);
  ASSERT_TRUE(source->seek_by_bytes(1420 * 3));
  source->work(scratch);
  clock.advance(ms);
  source->work(scratch);
  source->work(scratch);
  ASSERT_EQ(handler.accepted().size(), 1u);
  EXPECT_EQ(handler.accepted()[0].sequence, 3);
  EXPECT_EQ(handler.accepted()[0].bytes.size(), size_t(header));
  EXPECT_EQ(handler.accepted()[0].bytes[12], 0x0D);

  // A percentage seek without an index, rounded in single precision, ends there too.
  handler.offered.clear();
  clock.advance(2000 * ms);
  ASSERT_TRUE(source->seek(100.0f));
  source->work(scratch);
  clock.advance(ms);
  source->work(scratch);
  source->work(scratch);
  ASSERT_EQ(handler.accepted().size(), 1u);
  EXPECT_EQ(handler.accepted()[0].bytes.size(), size_t(header));
}

TEST_F(file_vod_source_pacing, FourSeeksBringTheCounterBack) {
  auto source = download(1420 * 10);
  ASSERT_NE(source, nullptr);
  for (int i = 1; i <= 4; ++i) {
    ASSERT_TRUE(source->seek_by_bytes(0));
    EXPECT_EQ(source->seek_seq(), i % 4);
  }
}

TEST_F(file_vod_source_pacing, PercentAndTimeSeeksUseTheIndex) {
  const auto stream = files.streaming("movie.ts", 1316 * 100, 2000, 8000000);
  ASSERT_NE(stream, nullptr);
  attach(*stream);
  // Key frames at 0 ms and 1000 ms (offset 65800): 40 % is 800 ms, nearer to 1000.
  ASSERT_TRUE(stream->seek(40.0f));
  stream->work(scratch);
  clock.advance(ms);
  stream->work(scratch);
  ASSERT_FALSE(handler.accepted().empty());
  EXPECT_EQ(handler.accepted()[0].sequence, 50);
  expect_payload(handler.accepted()[0], stream_header, 65800, 1316);
  EXPECT_TRUE(stream->seek_by_time(1, file_index::forward));
  EXPECT_EQ(stream->seek_seq(), 2);
}

TEST_F(file_vod_source_pacing, PausedTimeDoesNotCount) {
  auto source = download(1420 * 100);
  ASSERT_NE(source, nullptr);
  source->work(scratch);
  clock.advance(ms);
  ASSERT_EQ(source->work(scratch), 21);  // 28400 bytes charged: the next batch is due at 29 ms
  clock.advance(4 * ms);
  source->pause();
  clock.advance(5 * ms);
  source->pause();  // the first instant stays
  clock.advance(95 * ms);
  EXPECT_EQ(source->work(scratch), 0);
  source->resume();  // 100 ms paused
  clock.advance(23 * ms);
  EXPECT_EQ(source->work(scratch), 0);
  clock.advance(ms);
  EXPECT_EQ(source->work(scratch), 21);
}

TEST_F(file_vod_source_pacing, ResumeAfterASeekDuringThePauseMakesNoBurst) {
  auto source = download(1420 * 100);
  ASSERT_NE(source, nullptr);
  source->work(scratch);
  source->pause();
  clock.advance(10000 * ms);
  ASSERT_TRUE(source->seek_by_bytes(0));
  source->resume();
  EXPECT_EQ(source->work(scratch), 0);  // pacing starts over instead of owing ten seconds
  clock.advance(ms);
  EXPECT_EQ(source->work(scratch), 21);
  clock.advance(ms);
  EXPECT_EQ(source->work(scratch), 0);
}

TEST_F(file_vod_source_pacing, ResumeWithoutPauseOnlyLogs) {
  auto source = download(1420 * 100);
  ASSERT_NE(source, nullptr);
  log_capture log;
  EXPECT_TRUE(source->resume());
  EXPECT_EQ(log.lines(),
            std::vector<std::string>{"[D] file_vod_source::resume - call without pause"});
}

TEST_F(file_vod_source_pacing, PlayRateScalesTheMaximum) {
  auto source = download(1420 * 100, 3000000);
  ASSERT_NE(source, nullptr);
  log_capture log(1);
  EXPECT_TRUE(source->set_playrate(2.0f));
  EXPECT_EQ(source->pace_bitrate(), 6000000);
  source->work(scratch);
  clock.advance(ms);
  EXPECT_EQ(source->work(scratch), 21);
  // The same rate again restarts nothing: the budget stays spent.
  EXPECT_TRUE(source->set_playrate(2.0f));
  clock.advance(ms);
  EXPECT_EQ(source->work(scratch), 0);
  EXPECT_EQ(handler.notices, 1);
  source->set_max_bitrate(1000000);
  EXPECT_EQ(source->pace_bitrate(), 1000000);
  EXPECT_EQ(log.count("[D] file_vod_source::set_playrate - rate: 2"), 1u)
      << "a renewal is not logged";
}

TEST_F(file_vod_source_pacing, SequenceOffsetRenumbersFromTheLastSent) {
  auto source = download(1420 * 200, 100000000);
  ASSERT_NE(source, nullptr);
  source->work(scratch);
  while (handler.accepted().size() < 100) {
    clock.advance(ms);
    source->work(scratch);
  }
  ASSERT_EQ(handler.accepted().size(), 100u);  // own numbers 0 to 99
  source->set_sequence_offset(500);
  clock.advance(100 * ms);
  source->work(scratch);
  ASSERT_GT(handler.accepted().size(), 100u);
  EXPECT_EQ(handler.accepted()[100].sequence, 501);
  expect_payload(handler.accepted()[100], header, 100 * 1420, 1420);
  const CBuffer* again = source->give_late_data(501);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(pattern_mismatch(again->begin() + header, 1420, 100 * 1420), -1);
}

// A 100-packet stream of 10 s with a frame at every packet boundary: packet k stands for
// k x 100 ms.
class file_vod_source_time : public file_vod_source_pacing {
 protected:
  std::shared_ptr<file_vod_source> timed() {
    files.timed_file("timed.ts", 1316 * 100, 10000, 0, 1316, 10);
    auto source = files.open_streaming("timed.ts", 8000000);
    if (source) attach(*source);
    return source;
  }
  void pump_packets(file_vod_source& source, std::size_t count) {
    while (handler.accepted().size() < count) {
      clock.advance(ms);
      source.work(scratch);
    }
  }
};

TEST_F(file_vod_source_time, BeforeAnyPacketAndAfterASeekToTheStartItIsTheStart) {
  auto source = timed();
  ASSERT_NE(source, nullptr);
  // Nothing sent yet: where the source stands, not the file's last frame.
  EXPECT_EQ(source->get_time(0), 0);
  EXPECT_EQ(source->get_time(12), 1200);
  pump_packets(*source, 30);
  const int64_t last = static_cast<int64_t>(handler.accepted().size()) - 1;
  EXPECT_EQ(source->get_time(0), last * 100);
  ASSERT_TRUE(source->seek_by_bytes(0));
  EXPECT_EQ(source->get_time(0), 0);
  ASSERT_TRUE(source->seek_by_bytes(1316 * 50 + 100));
  EXPECT_EQ(source->get_time(0), 5000);
  EXPECT_EQ(source->get_time(60), 6000);
}

TEST_F(file_vod_source_time, AfterACutOverTheOffsetIsTakenOff) {
  auto source = timed();
  ASSERT_NE(source, nullptr);
  // As a migration's target: positioned at packet 50, numbered on from 200.
  ASSERT_TRUE(source->seek_by_time(5000, file_index::backward));
  source->set_sequence_offset(200);
  EXPECT_EQ(source->get_time(0), 5000);
  EXPECT_EQ(source->get_time(201), 5000);
  EXPECT_EQ(source->get_time(205), 5400);
  pump_packets(*source, 5);
  const auto packets = handler.accepted();
  EXPECT_EQ(packets[0].sequence, 201);
  expect_payload(packets[0], stream_header, 1316 * 50, 1316);
  EXPECT_EQ(source->get_time(0), (50 + static_cast<int64_t>(packets.size()) - 1) * 100);
}

TEST_F(file_vod_source_time, ASeekNumbersByOwnNumbersAgain) {
  auto source = timed();
  ASSERT_NE(source, nullptr);
  ASSERT_TRUE(source->seek_by_time(8000, file_index::backward));
  source->set_sequence_offset(20);  // a migration to a later point: the offset is negative
  pump_packets(*source, 3);
  EXPECT_EQ(handler.accepted()[0].sequence, 21);
  // Back to packet 5: numbered 5 in a new run, read again as 5.
  ASSERT_TRUE(source->seek_by_bytes(1316 * 5));
  const std::size_t before = handler.accepted().size();
  pump_packets(*source, before + 3);
  const auto packets = handler.accepted();
  EXPECT_EQ(packets[before].sequence, 5);
  expect_payload(packets[before], stream_header, 1316 * 5, 1316);
  EXPECT_EQ(packets[before].bytes[12] & 3, (packets[0].bytes[12] + 1) & 3);
  const CBuffer* again = source->give_late_data(6);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(pattern_mismatch(again->begin() + stream_header, 1316, 1316 * 6), -1);
  EXPECT_EQ(source->get_time(7), 700);
}

TEST_F(file_vod_source_pacing, LateDataOutsideTheFileIsAnEndMarkThatHaltsNothing) {
  auto source = download(1420 * 100);
  ASSERT_NE(source, nullptr);
  source->set_sequence_offset(1000);  // numbers now start at 1001
  for (const unsigned long sequence : {500ul, 1000ul + 101, 0xFFFFFFFFul}) {
    const CBuffer* reply = source->give_late_data(sequence);
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply->length, uint32_t(header)) << sequence;
    EXPECT_EQ(reply->begin()[12], 0x0C) << sequence;
  }
  source->work(scratch);
  clock.advance(ms);
  EXPECT_EQ(source->work(scratch), 21);
  EXPECT_EQ(handler.accepted()[0].sequence, 1001);
}

TEST_F(file_vod_source_pacing, CutOffsetShortensOnlyTheReRead) {
  auto source = download(1420 * 10);
  ASSERT_NE(source, nullptr);
  source->work(scratch);
  clock.advance(ms);
  source->work(scratch);
  source->set_cut_offset(4, 100);
  const CBuffer* again = source->give_late_data(4);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->length, uint32_t(header + 1320));
  EXPECT_EQ(pattern_mismatch(again->begin() + header, 1320, 4 * 1420), -1);
  EXPECT_EQ(handler.accepted()[4].bytes.size(), size_t(header + 1420));
  // Cut to nothing: the packet went out as a header only and comes again the same way.
  source->set_cut_offset(5, 1420);
  again = source->give_late_data(5);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->length, uint32_t(header));
}

TEST_F(file_vod_source_pacing, ReReadsInsideABatchLeaveTheStreamWhole) {
  auto source = download(1420 * 300 + 77, 50000000);
  ASSERT_NE(source, nullptr);
  int rereads = 0;
  handler.during_packet = [&](int sequence) {
    const int earlier = sequence / 2;
    const CBuffer* again = source->give_late_data(static_cast<unsigned long>(earlier));
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(pattern_mismatch(again->begin() + header, again->length - header,
                               int64_t(earlier) * 1420),
              -1);
    ++rereads;
  };
  source->work(scratch);
  while (handler.accepted().size() < 301) {
    clock.advance(ms);
    source->work(scratch);
  }
  EXPECT_EQ(rereads, 301);
  const auto packets = handler.accepted();
  for (int i = 0; i < 301; ++i) {
    ASSERT_EQ(packets[i].sequence, i);
    expect_payload(packets[i], header, int64_t(i) * 1420, i == 300 ? 77 : 1420);
  }
}

// Positions past 4 GiB: on the 32-bit target any position held in a long would wrap and
// read the zeros at the start of the sparse file.
TEST_F(file_vod_source_pacing, FilesOverFourGigabytes) {
  const int64_t size = (int64_t(1) << 32) + 1420 * 100;
  const int64_t pattern_from = size - 1420 * 200;
  write_sparse_pattern_file(files.path("big"), size, pattern_from, size - pattern_from);
  auto source = std::make_shared<file_vod_source>(files.path("big"), nullptr);
  ASSERT_TRUE(source->init_download(8000000, -1));
  attach(*source);
  EXPECT_EQ(source->get_size(), size);

  const int64_t seek_to = size - 1420 * 50 - 3;
  ASSERT_TRUE(source->seek_by_bytes(seek_to));
  source->work(scratch);
  clock.advance(ms);
  EXPECT_EQ(source->work(scratch), 21);
  const auto packets = handler.accepted();
  const uint32_t first = static_cast<uint32_t>(seek_to / 1420);
  EXPECT_EQ(packets[0].sequence, static_cast<int>(first));
  expect_payload(packets[0], header, seek_to, 1420 - seek_to % 1420);
  expect_payload(packets[1], header, int64_t(first + 1) * 1420, 1420);

  const uint32_t late = first + 5;
  const CBuffer* again = source->give_late_data(late);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(pattern_mismatch(again->begin() + header, 1420, int64_t(late) * 1420), -1);
}

TEST_F(file_vod_source_pacing, ReadFailureIsFatal) {
  auto source = download(1420 * 100);
  ASSERT_NE(source, nullptr);
  std::filesystem::resize_file(files.path("d1"), 0);
  log_capture log;
  source->work(scratch);
  clock.advance(ms);
  EXPECT_EQ(source->work(scratch), 1);
  EXPECT_EQ(handler.failures, 1);
  EXPECT_EQ(handler.last_failed, source);
  EXPECT_EQ(source->failure(), 1);
  EXPECT_EQ(source->state(), 0);
  EXPECT_EQ(log.count_starting_with("[E] file_vod_source::work file read error. errno="), 1u);
  clock.advance(ms);
  EXPECT_EQ(source->work(scratch), 0);
}

// What this thread has read so far, as the kernel counts it: read calls (read, pread and
// the like) and bytes; calls -1 where it does not say. Asking is one such call itself, of
// `asked` bytes, counted from the next answer on.
struct thread_reads {
  int64_t calls = -1;
  int64_t bytes = 0;
  int64_t asked = 0;
};

thread_reads reads_so_far() {
  thread_reads out;
  const int fd = ::open("/proc/thread-self/io", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return out;
  char text[1024];
  const ssize_t got = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  if (got <= 0) return out;
  text[got] = '\0';
  const char* calls = std::strstr(text, "syscr: ");
  const char* bytes = std::strstr(text, "rchar: ");
  if (!calls || !bytes) return out;
  out.calls = std::strtoll(calls + 7, nullptr, 10);
  out.bytes = std::strtoll(bytes + 7, nullptr, 10);
  out.asked = got;
  return out;
}

int64_t read_calls() { return reads_so_far().calls; }

// One read call a batch, however the batch ends (a refusal inside it, a seek into a packet,
// the end of the file), and none for a call that hands nothing over or only what it held.
TEST_F(file_vod_source_pacing, OneReadCallABatch) {
  const int64_t first = read_calls();
  const int64_t asking = read_calls() - first;
  if (first < 0 || asking < 1) GTEST_SKIP() << "this kernel does not count a thread's reads";
  auto source = download(1420 * 45 + 100);
  ASSERT_NE(source, nullptr);
  struct step {
    const char* name;
    std::deque<int> answers;
    std::function<void()> before;
    int64_t reads;
    std::size_t accepted;  // by the sink, in all
  };
  // clang-format off
  const step steps[] = {
      {"the pacing starts", {}, [] {}, 0, 0},
      {"a whole batch", {}, [&] { clock.advance(ms); }, 1, 20},
      {"nothing due", {}, [] {}, 0, 20},
      {"a refusal inside the batch", {1, 1, 1, 1, 1, 0}, [&] { clock.advance(40 * ms); }, 1, 25},
      {"the held packet refused again", {0}, [&] { clock.advance(ms); }, 0, 25},
      {"the held packet, then the rest of a batch", {}, [&] { clock.advance(40 * ms); }, 1, 45},
      {"a seek into a packet", {}, [&] { ASSERT_TRUE(source->seek_by_bytes(1420 * 40 + 7)); },
       0, 45},
      {"the batch after it, to the end", {}, [&] { clock.advance(ms); }, 1, 51},
      {"the first end mark", {}, [] {}, 0, 52},
  };
  // clang-format on
  for (const step& s : steps) {
    SCOPED_TRACE(s.name);
    handler.answers = s.answers;
    s.before();
    const int64_t before = read_calls();
    source->work(scratch);
    EXPECT_EQ(read_calls() - before - asking, s.reads);
    EXPECT_EQ(handler.accepted().size(), s.accepted);
  }
}

// What a call reads follows what the sink takes: a sink that takes k packets a call (the
// held one first) has k packets read for it in one call once two calls have shown it (the
// last one is the packet it refuses, held and never read again); one that takes more than
// lately costs one call more, for the rest of the batch, and never a third.
TEST_F(file_vod_source_pacing, ReadsFollowWhatTheSinkTakes) {
  if (reads_so_far().calls < 0) GTEST_SKIP() << "this kernel does not count a thread's reads";
  auto source = download(1420 * 2000);
  ASSERT_NE(source, nullptr);
  source->work(scratch);  // the pacing starts
  struct call {
    std::size_t takes;  // packets the sink takes (the held one first)
    bool refuses_next;  // else it takes all it is offered
    int64_t read_calls;
    int64_t packets_read;
  };
  struct phase {
    const char* name;
    std::vector<call> calls;
  };
  const phase phases[] = {
      {"a whole batch first", {{20, false, 1, 20}}},
      {"a sink that takes 5 a call",
       {{5, true, 1, 20}, {5, true, 1, 19}, {5, true, 1, 6}, {5, true, 1, 5}, {5, true, 1, 5}}},
      {"one that takes more", {{12, true, 2, 19}, {12, true, 1, 12}, {12, true, 1, 12}}},
      {"fewer again", {{3, true, 1, 12}, {3, true, 1, 12}, {3, true, 1, 3}, {3, true, 1, 3}}},
      {"one that refuses none (the held packet and the rest of a batch)",
       {{20, false, 2, 19}, {20, false, 1, 20}}},
  };
  for (const phase& p : phases) {
    for (std::size_t i = 0; i < p.calls.size(); ++i) {
      SCOPED_TRACE(std::string(p.name) + ", call " + std::to_string(i + 1));
      const call& c = p.calls[i];
      handler.answers.clear();
      if (c.refuses_next) {
        handler.answers.assign(c.takes, 1);
        handler.answers.push_back(0);
      }
      clock.advance(40 * ms);
      const std::size_t before_accepted = handler.accepted().size();
      const thread_reads before = reads_so_far();
      source->work(scratch);
      const thread_reads after = reads_so_far();
      EXPECT_EQ(after.calls - before.calls - 1, c.read_calls);
      EXPECT_EQ(after.bytes - before.bytes - before.asked, c.packets_read * 1420);
      EXPECT_EQ(handler.accepted().size() - before_accepted, c.takes);
    }
  }
}

// A file cut short under a playing source: what is still in the file goes out as it is, the
// first packet with nothing left is the end of the source, and nothing that was read for an
// earlier batch (still in the read buffer) goes out in place of what is gone.
TEST_F(file_vod_source_pacing, AFileThatShrinksSendsOnlyWhatItStillHolds) {
  struct shrink_case {
    const char* name;
    int64_t size;             // after the first batch of 20 went
    std::deque<int> answers;  // of the offers after it
  };
  const shrink_case cases[] = {
      {"to where the next batch starts", 1420 * 20, {}},
      {"to a packet boundary inside the next batch", 1420 * 25, {}},
      {"into a packet of the next batch", 1420 * 25 + 300, {}},
      {"with a packet refused before the cut", 1420 * 25 + 300, {1, 1, 0}},
      {"with the cut packet refused", 1420 * 25 + 300, {1, 1, 1, 1, 1, 0}},
  };
  for (const shrink_case& c : cases) {
    SCOPED_TRACE(c.name);
    handler = recording_source_handler();
    auto source = download(1420 * 100);
    ASSERT_NE(source, nullptr);
    source->work(scratch);
    clock.advance(ms);
    ASSERT_EQ(source->work(scratch), 21);
    std::filesystem::resize_file(source->path(), static_cast<uintmax_t>(c.size));
    handler.answers = c.answers;
    log_capture log;
    for (int t = 0; t < 200 && handler.failures == 0; ++t) {
      clock.advance(ms);
      source->work(scratch);
    }
    EXPECT_EQ(handler.failures, 1);
    EXPECT_EQ(log.count_starting_with("[E] file_vod_source::work file read error. errno="), 1u);
    const auto packets = handler.accepted();
    ASSERT_EQ(static_cast<int64_t>(packets.size()), (c.size + 1419) / 1420);
    for (const auto& packet : packets) {
      const int64_t at = int64_t(packet.sequence) * 1420;
      const int64_t length = std::min<int64_t>(1420, c.size - at);
      expect_payload(packet, header, at, static_cast<std::size_t>(length));
    }
  }
}

TEST_F(file_vod_source_pacing, StopReadsNoFurther) {
  auto source = download(1420 * 100);
  ASSERT_NE(source, nullptr);
  handler.during_packet = [&](int sequence) {
    if (sequence == 2) source->stop();
  };
  source->work(scratch);
  clock.advance(ms);
  EXPECT_EQ(source->work(scratch), 4);
  clock.advance(100 * ms);
  EXPECT_EQ(source->work(scratch), 1);  // budget left: one payload charged, nothing read
  EXPECT_EQ(handler.accepted().size(), 3u);
}

}  // namespace

namespace {

// idle_ms says when work() next has a packet for its sink: one millisecond before it, work()
// hands nothing over; at it, work() does. At rates from a trickle to a fast download, from
// the start and through the end marks.
TEST_F(file_vod_source_pacing, IdleTimeIsExactlyWhenTheNextPacketIsDue) {
  struct rate_case {
    bool stream;
    int bit_rate;
  };
  for (const rate_case c : {rate_case{true, 8000000}, rate_case{true, 300000},
                            rate_case{false, 2000000}, rate_case{false, 50000000}}) {
    SCOPED_TRACE(c.bit_rate);
    handler.offered.clear();
    auto source = c.stream ? files.streaming("idle" + std::to_string(c.bit_rate) + ".ts",
                                             1316 * 130, 2000, c.bit_rate)
                           : download(1420 * 130, c.bit_rate);
    ASSERT_NE(source, nullptr);
    attach(*source);
    EXPECT_EQ(source->idle_ms(), 0) << "the first call starts the pacing";
    source->work(scratch);
    for (int round = 0; round < 10; ++round) {
      const int64_t idle = source->idle_ms();
      ASSERT_GE(idle, 0);
      const std::size_t before = handler.offered.size();
      if (idle > 0) {
        clock.advance((idle - 1) * ms);
        source->work(scratch);
        EXPECT_EQ(handler.offered.size(), before) << "round " << round << ": sent early";
        clock.advance(ms);
      }
      source->work(scratch);
      EXPECT_GT(handler.offered.size(), before) << "round " << round << ": not sent when due";
    }
  }
}

TEST_F(file_vod_source_pacing, IdleUntilACommandWhilePausedStoppedOrAtRateZero) {
  auto source = download(1420 * 100);
  ASSERT_NE(source, nullptr);
  source->work(scratch);
  clock.advance(ms);
  source->work(scratch);
  EXPECT_GT(source->idle_ms(), 0);
  source->pause();
  EXPECT_EQ(source->idle_ms(), -1);
  source->resume();
  EXPECT_GE(source->idle_ms(), 0);
  ASSERT_TRUE(source->set_playrate(0.0f));
  source->work(scratch);
  EXPECT_EQ(source->idle_ms(), -1);
  ASSERT_TRUE(source->set_playrate(1.0f));
  EXPECT_EQ(source->idle_ms(), 0);
  source->stop();
  EXPECT_EQ(source->idle_ms(), -1);
}

TEST_F(file_vod_source_pacing, AtTheEndIdleUntilTheNextEndMark) {
  auto source = download(1420 * 2 + 100);
  ASSERT_NE(source, nullptr);
  source->work(scratch);
  clock.advance(ms);
  source->work(scratch);  // the three packets
  EXPECT_EQ(source->idle_ms(), 0) << "the first end mark goes at once";
  source->work(scratch);
  EXPECT_EQ(source->idle_ms(), 1001);
  clock.advance(400 * ms);
  EXPECT_EQ(source->idle_ms(), 601);
}

}  // namespace
