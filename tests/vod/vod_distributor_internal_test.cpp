#include "vod/vod_distributor_internal.h"

#include <set>

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "core/byte_order.h"
#include "core/mutex_lock.h"
#include "support/fake_clock.h"
#include "media_fixture.h"
#include "recording_distributor_handler.h"
#include "source_fixture.h"
#include "support/fake_sink.h"
#include "vod/file_vod_source.h"
#include "vod/vod_distributor.h"
#include "vod/vod_distributor_thread.h"

namespace {

using link_t = vod_distributor::vod_distributor_internal;
constexpr int64_t ms = 1000;
constexpr int header = 30;
constexpr int payload = 1316;
constexpr int rate = 40000000;

// One client link driven by hand on the test thread, with the fake clock: the pump
// thread's work without the thread.
class client_link_test : public ::testing::Test {
 protected:
  std::unique_ptr<link_t> make_link(std::shared_ptr<file_vod_source> source) {
    auto link = std::make_unique<link_t>(&distributor, std::move(source), sink, thread);
    link->attach_sink();
    return link;
  }
  std::shared_ptr<file_vod_source> stream(const std::string& name, int64_t size = payload * 100) {
    return files.streaming(name, size, 2000, rate);
  }
  // Pumps the link's current source once per millisecond until the sink has taken `count`
  // packets in all.
  void pump(link_t& link, std::size_t count) {
    for (int i = 0; i < 100000 && sink->accepted().size() < count; ++i) {
      clock.advance(ms);
      link.current_source()->work(scratch);
    }
    ASSERT_GE(sink->accepted().size(), count);
  }
  static uint32_t wire_w(const fake_sink::sent& packet) {
    return byte_order::load_le32(packet.bytes.data() + 14);
  }
  static int payload_of(const fake_sink::sent& packet) {
    return static_cast<int>(packet.bytes.size()) - header;
  }

  fake_clock clock{1000000 * ms};
  source_files files;
  recording_distributor_handler handler;
  boost::asio::io_context io;
  vod_distributor distributor{&handler, nullptr, io};
  std::shared_ptr<fake_sink> sink = std::make_shared<fake_sink>("client-1");
  std::shared_ptr<vod_distributor::vod_distributor_thread> thread =
      std::make_shared<vod_distributor::vod_distributor_thread>();
  file_vod_source::batch_buffer scratch;
};

struct cut_case {
  const char* name;
  int64_t old_size;
  std::size_t sent_before;  // packets the sink took before the migration is queued
  int64_t position;
  uint32_t cut_sequence;
  int cut_payload;
  bool cut;  // false: the packet goes out whole and W stays 0
};

const cut_case cut_cases[] = {
    {"inside_a_packet", payload * 100, 0, payload * 5 + 100, 5, 100, true},
    {"at_position_0", payload * 100, 0, 0, 0, 0, true},
    {"already_passed", payload * 100, 20, payload * 3, 20, payload, false},
    {"short_last_packet", payload * 20 + 50, 20, payload * 20 + 30, 20, 30, true},
    {"past_the_end_of_the_last_packet", payload * 20 + 50, 20, payload * 20 + 500, 20, 50, true},
};

class cut_over : public client_link_test, public ::testing::WithParamInterface<cut_case> {};

TEST_P(cut_over, CutsAtThePositionAndNumbersTheNewFileOn) {
  const cut_case& c = GetParam();
  auto old_source = stream("a.ts", c.old_size);
  auto target = stream("b.ts");
  ASSERT_TRUE(old_source && target);
  ASSERT_TRUE(target->seek_by_bytes(payload * 40));  // the new file goes on from packet 40
  auto link = make_link(old_source);
  link->set_flow_control_flag(5);
  if (c.sent_before) pump(*link, c.sent_before);
  link->migrate(c.position, target);
  pump(*link, c.cut_sequence + 2);

  const auto packets = sink->accepted();
  for (uint32_t i = 0; i < c.cut_sequence; ++i) {
    ASSERT_EQ(packets[i].sequence, i);
    ASSERT_EQ(payload_of(packets[i]), payload);
    EXPECT_EQ(wire_w(packets[i]), 0u);
  }
  const auto& cut = packets[c.cut_sequence];
  EXPECT_EQ(cut.sequence, c.cut_sequence);
  EXPECT_EQ(payload_of(cut), c.cut_payload);
  EXPECT_EQ(pattern_mismatch(cut.bytes.data() + header, c.cut_payload,
                             int64_t(c.cut_sequence) * payload),
            -1);
  // Bits 14-31 of W carry the cut length, little-endian on the wire on every host.
  EXPECT_EQ(wire_w(cut), c.cut ? uint32_t(c.cut_payload) << 14 : 0u);

  const auto& next = packets[c.cut_sequence + 1];
  EXPECT_EQ(next.sequence, c.cut_sequence + 1);
  ASSERT_EQ(payload_of(next), payload);
  EXPECT_EQ(pattern_mismatch(next.bytes.data() + header, payload, payload * 40), -1);
  EXPECT_EQ(next.bytes[13], 5 << 5);  // the flow-control value went over to the new file

  ASSERT_EQ(handler.migrated().size(), 1u);
  EXPECT_EQ(handler.migrated()[0].first, sink);
  EXPECT_EQ(handler.migrated()[0].second, target);
  EXPECT_EQ(link->current_source(), target);

  // Re-reads: the cut packet from the old file, cut the same way and with the same block;
  // later ones from the new.
  const CBuffer* again = link->give_late_data(c.cut_sequence);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(static_cast<int>(again->length) - header, c.cut_payload);
  EXPECT_EQ(std::vector<uint8_t>(again->begin() + 14, again->begin() + 30),
            std::vector<uint8_t>(cut.bytes.begin() + 14, cut.bytes.begin() + 30));
  if (c.cut_sequence > 0) {  // the old source's buffer again, for a packet sent whole
    again = link->give_late_data(c.cut_sequence - 1);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(byte_order::load_le32(again->begin() + 14), 0u);
  }
  again = link->give_late_data(c.cut_sequence + 1);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(pattern_mismatch(again->begin() + header, payload, payload * 40), -1);
}

INSTANTIATE_TEST_SUITE_P(positions, cut_over, ::testing::ValuesIn(cut_cases),
                         [](const ::testing::TestParamInfo<cut_case>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(client_link_test, OnlyTheLastOfTwoMigrationsCounts) {
  auto link = make_link(stream("a.ts"));
  auto first = stream("b.ts");
  auto second = stream("c.ts");
  ASSERT_TRUE(second->seek_by_bytes(payload * 60));
  link->migrate(payload * 2, first);
  link->migrate(payload * 3, second);
  pump(*link, 5);
  const auto packets = sink->accepted();
  EXPECT_EQ(wire_w(packets[1]), 0u);  // the first position passed unnoticed
  // The second position is the end of packet 2: cut there, whole.
  EXPECT_EQ(payload_of(packets[2]), payload);
  EXPECT_EQ(wire_w(packets[2]), uint32_t(payload) << 14);
  EXPECT_EQ(pattern_mismatch(packets[3].bytes.data() + header, payload, payload * 60), -1);
  ASSERT_EQ(handler.migrated().size(), 1u);
  EXPECT_EQ(handler.migrated()[0].second, second);
}

// The play rate asked for is the distributor's lock's: a rate call without it stops a
// checking build, wherever the call comes from.
TEST_F(client_link_test, RateCallsWithoutTheDistributorsLockStopACheckingBuild) {
  if (!RK_CHECKING_THREADS) GTEST_SKIP() << "a release build does not check threads";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto link = make_link(stream("a.ts"));
  EXPECT_DEATH(link->note_rate(2.0f), "mutex is not held");
  EXPECT_DEATH(link->rate_to_queue(), "mutex is not held");
  mutex_lock hold(link->distributor_lock());
  EXPECT_TRUE(link->note_rate(2.0f));
  EXPECT_TRUE(link->rate_to_queue());
}

struct block_case {
  const char* name;
  uint32_t w;
  bool resume;
};

const block_case block_cases[] = {
    {"bit_2_and_field_3", 0x12345674, true},
    {"bit_2_and_field_0", 0x00000004, true},
    {"field_1", 0x00000014, false},
    {"no_bit_2", 0x12345630, false},
};

class hand_over : public client_link_test, public ::testing::WithParamInterface<block_case> {};

// A packet made by hand, exactly 30 + 4 bytes long, with a block in host order.
TEST_P(hand_over, PutsTheBlockLittleEndianAndTakesTheResumeFlag) {
  auto link = make_link(stream("a.ts"));
  CBuffer packet(header + 4);
  std::fill(packet.data, packet.data + packet.capacity, 0xEE);
  packet.length = header + 4;
  byte_order::store<uint32_t>(packet.data + 14, GetParam().w);
  byte_order::store<uint32_t>(packet.data + 18, 0xA1B2C3D4);
  byte_order::store<uint64_t>(packet.data + 22, 0x0102030405060708ull);
  const std::vector<uint8_t> host(packet.data, packet.data + packet.length);

  sink->answer({false});
  EXPECT_EQ(link->on_data_source_new_data(&packet, 7, 0), 0);
  EXPECT_EQ(std::vector<uint8_t>(packet.data, packet.data + packet.length), host);
  EXPECT_EQ(link->on_data_source_new_data(&packet, 7, 0), 1);

  const auto sent = sink->sent_packets();
  ASSERT_EQ(sent.size(), 2u);
  const uint32_t w = GetParam().w;
  // clang-format off
  const std::vector<uint8_t> wire_block = {
      uint8_t(w), uint8_t(w >> 8), uint8_t(w >> 16), uint8_t(w >> 24),
      0xD4, 0xC3, 0xB2, 0xA1,
      0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01};
  // clang-format on
  for (const auto& s : sent) {
    EXPECT_EQ(s.sequence, 7u);
    EXPECT_EQ(s.resume, GetParam().resume);
    EXPECT_EQ(std::vector<uint8_t>(s.bytes.begin() + 14, s.bytes.begin() + 30), wire_block);
    EXPECT_EQ(std::vector<uint8_t>(s.bytes.begin() + 30, s.bytes.end()),
              std::vector<uint8_t>(4, 0xEE));
  }
}

INSTANTIATE_TEST_SUITE_P(blocks, hand_over, ::testing::ValuesIn(block_cases),
                         [](const ::testing::TestParamInfo<block_case>& info) {
                           return std::string(info.param.name);
                         });

// Files of 200 packets whose bytes tell them apart (each starts its pattern at its own
// origin), with a frame at every packet boundary and a key frame at every tenth.
class timed_link_test : public client_link_test {
 protected:
  static constexpr int64_t origin_a = 0;
  static constexpr int64_t origin_b = int64_t{1} << 24;
  static constexpr int64_t origin_c = int64_t{2} << 24;

  // duration_ms over 200 packets: packet k stands for k x duration_ms / 200.
  std::shared_ptr<file_vod_source> timed(const std::string& name, int64_t origin,
                                         uint32_t duration_ms = 20000) {
    files.timed_file(name, payload * 200, duration_ms, origin, payload, 10);
    return files.open_streaming(name, rate);
  }
  // The packet numbered `sequence` as the sink first took it.
  fake_sink::sent first_copy(uint32_t sequence) const {
    for (const auto& packet : sink->accepted()) {
      if (packet.sequence == sequence) return packet;
    }
    ADD_FAILURE() << "no packet " << sequence;
    return {};
  }
  static bool holds(const fake_sink::sent& packet, int64_t offset, int length) {
    return payload_of(packet) == length &&
           pattern_mismatch(packet.bytes.data() + header, length, offset) == -1;
  }
};

TEST_F(timed_link_test, TwoMigrationsInARowAreTimedFromTheFileStillPlaying) {
  auto a = timed("a.ts", origin_a);
  auto b = timed("b.ts", origin_b, 40000);  // twice as long: packet k is k x 200 ms
  auto c = timed("c.ts", origin_c);
  ASSERT_TRUE(a && b && c);
  auto link = make_link(a);
  pump(*link, 30);
  const uint32_t sent = static_cast<uint32_t>(sink->accepted().size());
  ASSERT_LT(sent, 45u);

  // Ahead: at number 60 (6 s into a), then, before that switch, at number 45 (4.5 s into a).
  using result = vod_distributor::migration_result;
  ASSERT_EQ(link->migrate_at(b, 60, false), result::queued);
  ASSERT_EQ(link->migrate_at(c, 45, false), result::queued);
  pump(*link, 47);
  // a is left at 4.5 s: packet 44 is its last, cut at its end; c goes on from its key frame
  // at 5 s. Timed from b, the pending file, c would have started at 9 s.
  EXPECT_TRUE(holds(first_copy(44), origin_a + payload * 44, payload));
  EXPECT_EQ(wire_w(first_copy(44)), uint32_t(payload) << 14);
  EXPECT_TRUE(holds(first_copy(45), origin_c + payload * 50, payload));
  ASSERT_EQ(handler.queued().size(), 2u);
  ASSERT_EQ(handler.migrated().size(), 1u);
  EXPECT_EQ(handler.migrated()[0].second, c);

  // Behind: number 50 is c's packet 55 (5.5 s), which c has sent; b goes on from 6 s (its
  // packet 30) right after the next packet of c, which goes out whole.
  pump(*link, 60);
  const uint32_t last = sink->accepted().back().sequence;
  ASSERT_EQ(link->migrate_at(b, 50, false), result::queued);
  pump(*link, last + 3);
  EXPECT_TRUE(holds(first_copy(last + 1), origin_c + payload * (last + 1 - 45 + 50), payload));
  EXPECT_EQ(wire_w(first_copy(last + 1)), 0u);
  EXPECT_TRUE(holds(first_copy(last + 2), origin_b + payload * 30, payload));

  // Behind the first switch: number 40 is a's, at 4 s, which is b's packet 20.
  pump(*link, last + 5);
  auto d = timed("d.ts", origin_a, 40000);
  ASSERT_EQ(link->migrate_at(d, 40, true), result::queued);
  const uint32_t before = sink->accepted().back().sequence;
  pump(*link, before + 3);
  EXPECT_TRUE(holds(first_copy(before + 2), origin_a + payload * 20, payload));
}

TEST_F(timed_link_test, APositionOfAFileLetGoIsRefused) {
  auto link = make_link(timed("a.ts", origin_a));
  pump(*link, 1);
  // Nine switches at the start of the next packet: the first file is let go.
  for (int i = 0; i < 9; ++i) {
    auto next = timed("s" + std::to_string(i) + ".ts", origin_b);
    ASSERT_TRUE(next->seek_by_bytes(0));
    link->migrate(0, next);
    pump(*link, sink->accepted().size() + 1);
  }
  EXPECT_EQ(link->migrate_at(timed("t.ts", origin_c), 0 + 1, false),
            vod_distributor::migration_result::position_unknown);
  // A time beyond the new file is refused as well (15 s ahead in a file of 2 s); neither
  // replaces anything.
  const uint32_t last = sink->accepted().back().sequence;
  EXPECT_EQ(link->migrate_at(timed("short.ts", origin_c, 2000), last + 150, false),
            vod_distributor::migration_result::seek_refused);
  EXPECT_EQ(handler.queued().size(), 0u);
}

TEST_F(timed_link_test, ARateChangeForThePendingFileReachesThatFile) {
  auto a = timed("a.ts", origin_a);
  auto b = timed("b.ts", origin_b);
  ASSERT_TRUE(a && b);
  auto link = make_link(a);
  pump(*link, 10);
  ASSERT_EQ(link->migrate_at(b, 150, false), vod_distributor::migration_result::queued);
  link->set_max_bitrate(b, 3000000);
  EXPECT_EQ(b->max_bitrate(), 3000000);
  EXPECT_EQ(a->max_bitrate(), rate);  // the file still playing keeps its pace
  link->set_max_bitrate(timed("x.ts", origin_c), 1000000);  // neither: nothing
  EXPECT_EQ(a->max_bitrate(), rate);
  link->set_max_bitrate(a, 20000000);
  EXPECT_EQ(a->pace_bitrate(), 20000000);
  pump(*link, 152);
  EXPECT_EQ(link->current_source(), b);
  EXPECT_EQ(b->pace_bitrate(), 3000000);
}

// A session playing at 0.5 or 2.0 goes on at that rate in the new file from the cut-over,
// and the receiver's renewals of it have nothing to queue.
TEST_F(timed_link_test, ThePlayRateGoesOnWithTheNewFile) {
  for (const float play_rate : {0.5f, 2.0f}) {
    SCOPED_TRACE(play_rate);
    sink = std::make_shared<fake_sink>("client-1");
    auto a = timed("a.ts", origin_a);
    auto b = timed("b.ts", origin_b);
    ASSERT_TRUE(a && b);
    auto link = make_link(a);
    {
      // As the distributor's set_rate queues a new rate, under its lock.
      mutex_lock hold(link->distributor_lock());
      link->note_rate(play_rate);
      ASSERT_TRUE(link->rate_to_queue());
    }
    a->set_playrate(play_rate);
    pump(*link, 10);
    ASSERT_EQ(link->migrate_at(b, 30, false), vod_distributor::migration_result::queued);
    pump(*link, 40);
    ASSERT_EQ(link->current_source(), b);
    EXPECT_EQ(b->pace_bitrate(), static_cast<int>(rate * play_rate));
    mutex_lock hold(link->distributor_lock());
    link->note_rate(play_rate);
    EXPECT_FALSE(link->rate_to_queue());
  }
}

// A migration to a later point of another file and a seek back in it: the numbers of the new
// run are the file's own, and every number read again is the packet it was sent as.
TEST_F(timed_link_test, ASeekBackAfterAMigrationKeepsNumbersAndReReadsTogether) {
  auto a = timed("a.ts", origin_a);
  auto b = timed("b.ts", origin_b);
  ASSERT_TRUE(a && b);
  auto link = make_link(a);
  pump(*link, 20);
  ASSERT_EQ(link->migrate_at(b, 65, false), vod_distributor::migration_result::queued);
  pump(*link, 80);
  EXPECT_TRUE(holds(first_copy(65), origin_b + payload * 70, payload));

  link->seek_by_bytes(payload * 2);
  const std::size_t before = sink->accepted().size();
  pump(*link, before + 100);
  const auto packets = sink->accepted();
  std::set<uint32_t> numbers;
  for (std::size_t i = before; i < packets.size(); ++i) {
    const auto& packet = packets[i];
    EXPECT_EQ(packet.sequence, 2 + (i - before));
    EXPECT_TRUE(numbers.insert(packet.sequence).second) << "twice: " << packet.sequence;
    ASSERT_TRUE(holds(packet, origin_b + payload * packet.sequence, payload)) << packet.sequence;
    const CBuffer* again = link->give_late_data(packet.sequence);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(std::vector<uint8_t>(again->begin() + 12, again->begin() + again->length),
              std::vector<uint8_t>(packet.bytes.begin() + 12, packet.bytes.end()))
        << packet.sequence;
  }
}

// A source with nothing due says so with a null packet, which reaches the sink of a stream
// as of a download: what was asked for again goes with it, not with the next new packet. A
// stream's lifts no flood pause (it carries no marks); a download's resumes, as all its
// packets do.
TEST_F(client_link_test, BudgetNoticesCarryWhatWasAskedForAgain) {
  auto link = make_link(stream("a.ts"));
  pump(*link, 5);
  const std::size_t sent = sink->sent_packets().size();
  sink->retransmit(3);
  EXPECT_EQ(link->on_data_source_new_data(nullptr, 0, 0), 1);
  EXPECT_EQ(sink->notices(), 1);
  EXPECT_EQ(sink->notice_resumes(), 0);
  ASSERT_EQ(sink->rereads().size(), 1u);
  EXPECT_EQ(sink->rereads()[0].sequence, 3u);
  EXPECT_TRUE(sink->rereads()[0].found);
  EXPECT_EQ(sink->sent_packets().size(), sent);

  auto download = files.download("d", payload * 50, rate);
  ASSERT_NE(download, nullptr);
  auto download_link = make_link(download);
  EXPECT_EQ(download_link->on_data_source_new_data(nullptr, 0, 0), 1);
  EXPECT_EQ(sink->notices(), 2);
  EXPECT_EQ(sink->notice_resumes(), 1);
  EXPECT_EQ(sink->sent_packets().size(), sent);
}

TEST_F(client_link_test, DownloadsNeverCutOver) {
  auto download = files.download("d", 1420 * 50, rate);
  ASSERT_NE(download, nullptr);
  auto link = make_link(download);
  link->migrate(0, stream("b.ts"));
  pump(*link, 50);
  for (const auto& packet : sink->accepted()) {
    EXPECT_EQ(packet.bytes.size(), 14u + 1420);
    EXPECT_TRUE(packet.resume);
  }
  EXPECT_TRUE(handler.migrated().empty());
  EXPECT_EQ(link->current_source(), download);
}

TEST_F(client_link_test, ReReadsGoToTheSourceThatSentTheNumber) {
  auto a = stream("a.ts");
  auto b = stream("b.ts");
  auto c = stream("c.ts");
  ASSERT_TRUE(b->seek_by_bytes(payload * 40));
  ASSERT_TRUE(c->seek_by_bytes(payload * 70));
  auto link = make_link(a);
  link->migrate(payload * 3 + 10, b);  // cut at 3
  // b's packet 42 goes out as sequence 6: cut there, before b's first batch runs past it.
  // Set while b's first packet goes, once b plays.
  sink->during_send([&](uint32_t sequence) {
    if (sequence == 4) link->migrate(payload * 42 + 20, c);
  });
  pump(*link, 8);

  auto reread = [&](uint32_t sequence) {
    const CBuffer* again = link->give_late_data(sequence);
    return again ? std::vector<uint8_t>(again->begin() + header, again->begin() + again->length)
                 : std::vector<uint8_t>();
  };
  auto from = [](int64_t offset, int length) {
    std::vector<uint8_t> bytes(length);
    for (int i = 0; i < length; ++i) bytes[i] = pattern_byte(offset + i);
    return bytes;
  };
  EXPECT_EQ(reread(2), from(payload * 2, payload));
  EXPECT_EQ(reread(3), from(payload * 3, 10));
  EXPECT_EQ(reread(4), from(payload * 40, payload));
  EXPECT_EQ(reread(5), from(payload * 41, payload));
  EXPECT_EQ(reread(6), from(payload * 42, 20));
  EXPECT_EQ(reread(7), from(payload * 70, payload));
  EXPECT_EQ(handler.migrated().size(), 2u);

  // Through the sink, as a retransmission request reaches it.
  sink->retransmit(3);
  pump(*link, sink->accepted().size() + 1);
  ASSERT_EQ(sink->rereads().size(), 1u);
  EXPECT_EQ(sink->rereads()[0].bytes.size(), size_t(header + 10));

  // After a seek every number is read by the current source.
  link->seek_by_bytes(0);
  const CBuffer* again = link->give_late_data(2);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again, c->give_late_data(2));
}

TEST_F(client_link_test, EarlierSourcesAreCapped) {
  std::vector<std::shared_ptr<file_vod_source>> sources;
  for (int i = 0; i < 10; ++i) sources.push_back(stream("s" + std::to_string(i) + ".ts"));
  auto link = make_link(sources[0]);
  // Every migration at position 0 cuts the next packet to a header, one source each.
  for (std::size_t i = 1; i < sources.size(); ++i) {
    link->migrate(0, sources[i]);
    pump(*link, i);
  }
  EXPECT_EQ(handler.migrated().size(), 9u);
  EXPECT_EQ(link->give_late_data(0), nullptr);  // the oldest source is let go
  for (uint32_t sequence = 1; sequence < 9; ++sequence) {
    const CBuffer* again = link->give_late_data(sequence);
    ASSERT_NE(again, nullptr) << sequence;
    EXPECT_EQ(again->length, uint32_t(header)) << sequence;
  }
}

TEST_F(client_link_test, SeekGivesUpAPendingMigrationAndTellsTheServer) {
  auto a = stream("a.ts");
  auto link = make_link(a);
  link->migrate(payload * 5, stream("b.ts"));
  link->seek(0.0f);
  ASSERT_EQ(handler.migrated().size(), 1u);
  EXPECT_EQ(handler.migrated()[0].second, a);
  pump(*link, 30);
  EXPECT_EQ(link->current_source(), a);
  for (const auto& packet : sink->accepted()) EXPECT_EQ(payload_of(packet), payload);
}

TEST_F(client_link_test, FailureWithAPendingMigrationReachesTheServer) {
  auto a = stream("a.ts");
  auto link = make_link(a);
  link->migrate(payload * 50, stream("b.ts"));
  std::filesystem::resize_file(files.path("a.ts"), 0);
  for (int i = 0; i < 5; ++i) {
    clock.advance(ms);
    a->work(scratch);
  }
  ASSERT_EQ(handler.migrated().size(), 1u);
  EXPECT_EQ(handler.migrated()[0].second, a);
  EXPECT_TRUE(handler.failed().empty());  // posted, not called
  io.run();
  ASSERT_EQ(handler.failed().size(), 1u);
  EXPECT_EQ(handler.failed()[0], a);
}

TEST_F(client_link_test, DeletingTheLinkClearsTheSinksProvider) {
  auto link = make_link(stream("a.ts"));
  EXPECT_EQ(sink->provider(), link.get());
  link.reset();
  EXPECT_EQ(sink->provider(), nullptr);
}

}  // namespace
