/*
 * Checks how the receiver's packet tracker orders packets, finds gaps, asks for what is missing
 * and recognises the end of a file. Packets go in through add, and payload comes out through a
 * sink as soon as everything before it has arrived or been given up. due_requests is called with a
 * time and a limit, and returns the sequence numbers to ask for now; it is also where packets are
 * given up. Times are plain arguments, so delays and retries are checked to the millisecond
 * without waiting.
 */
#include "tools/receiver/packet_tracker.h"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using verdict = packet_tracker::verdict;

// Each packet's payload is one byte naming it, so the order handed on reads as a string.
class tracker_fixture : public ::testing::Test {
 protected:
  // settings_ is read here, so a test has to change it before calling this. Every tracker made in
  // a test appends to the same out_.
  packet_tracker make(int64_t first) {
    return packet_tracker(settings_, first, [this](const uint8_t* data, size_t size) {
      out_.append(reinterpret_cast<const char*>(data), size);
    });
  }
  static verdict add(packet_tracker& t, uint32_t seq, char name, int64_t now = 0,
                     bool end = false) {
    const uint8_t byte = static_cast<uint8_t>(name);
    return t.add(seq, end, &byte, 1, now);
  }
  static verdict add_end(packet_tracker& t, uint32_t seq, int64_t now = 0) {
    return t.add(seq, true, nullptr, 0, now);  // an end-of-file packet carries nothing
  }

  packet_tracker::settings settings_;
  std::string out_;
};

TEST_F(tracker_fixture, HandsPayloadOnInOrderAndReorderingIsNoLoss) {
  packet_tracker t = make(0);
  EXPECT_EQ(add(t, 0, 'a'), verdict::fresh);
  EXPECT_EQ(add(t, 2, 'c'), verdict::fresh);
  // 'c' waits behind the missing packet 1 and is handed on together with 'b' once that arrives.
  EXPECT_EQ(out_, "a");
  EXPECT_EQ(t.missing(), 1u);
  EXPECT_EQ(add(t, 1, 'b', 5), verdict::fresh) << "filled before it was asked for";
  EXPECT_EQ(out_, "abc");
  EXPECT_EQ(t.gaps(), 1u);
  // Only a packet that had been asked for counts as recovered; a merely late one closes its gap
  // without that.
  EXPECT_EQ(t.recovered(), 0u);
  EXPECT_TRUE(t.recovery_ms().empty());
  EXPECT_TRUE(t.due_requests(1000, 100).empty());
  EXPECT_EQ(add(t, 1, 'b'), verdict::duplicate);
  EXPECT_EQ(add(t, 0, 'a'), verdict::duplicate);
  EXPECT_EQ(t.duplicates(), 2u);
  EXPECT_EQ(t.received(), 3u);
  EXPECT_EQ(out_, "abc");
  EXPECT_EQ(t.bytes(), 3u);
}

TEST_F(tracker_fixture, AsksForGapsAfterTheDelayThenEveryRetryThenGivesUp) {
  settings_.request_delay_ms = 20;
  settings_.retry_ms = 200;
  settings_.max_requests = 2;
  packet_tracker t = make(0);
  add(t, 0, 'a', 0);
  add(t, 4, 'e', 0);
  // The gap was found at 0, so its first request is due at 20 and, with a retry of 200, the second
  // at 220. Both are checked from one millisecond before.
  EXPECT_TRUE(t.due_requests(19, 100).empty());
  EXPECT_EQ(t.due_requests(20, 100), (std::vector<uint32_t>{1, 2, 3}));
  EXPECT_TRUE(t.due_requests(219, 100).empty());
  EXPECT_EQ(t.due_requests(220, 2), (std::vector<uint32_t>{1, 2})) << "at most as many as asked";
  // Packet 3 was cut off by the limit of 2, not forgotten: it is still due at the same time.
  EXPECT_EQ(t.due_requests(220, 100), (std::vector<uint32_t>{3}));
  EXPECT_EQ(add(t, 2, 'c', 300), verdict::recovered);
  // Three at 20, two and then one at 220.
  EXPECT_EQ(t.requested(), 6u);
  EXPECT_EQ(t.recovered(), 1u);
  EXPECT_EQ(t.recovery_ms(), (std::vector<int64_t>{280})) << "from the first request, at 20";
  // Asked twice already: the next due time gives them up and delivery goes on past them.
  EXPECT_TRUE(t.due_requests(420, 100).empty());
  // Packets 1 and 3; packet 2 came in time at 300.
  EXPECT_EQ(t.lost(), 2u);
  EXPECT_EQ(out_, "ace");
  EXPECT_EQ(add(t, 3, 'd', 500), verdict::duplicate) << "a packet given up stays behind";
}

TEST_F(tracker_fixture, CompleteOnlyWhenEverythingUpToTheEndArrived) {
  packet_tracker t = make(0);
  add(t, 0, 'a');
  add(t, 1, 'b');
  add_end(t, 3);  // the last data packet (2) was lost; the first end-of-file packet came
  EXPECT_TRUE(t.end_seen());
  // The end-of-file packet 3 shows that the end is near, but packet 2 may still carry data, so the
  // file is not complete.
  EXPECT_FALSE(t.complete());
  EXPECT_EQ(t.due_requests(100, 10), (std::vector<uint32_t>{2}));
  EXPECT_EQ(add(t, 2, 'c', 150, true), verdict::recovered) << "re-read with the end mark";
  EXPECT_TRUE(t.complete());
  EXPECT_EQ(out_, "abc");
  EXPECT_EQ(add_end(t, 4), verdict::fresh) << "later end-of-file packets change nothing";
  // A jump this far would otherwise open a huge gap. Past the end it opens none, as missing()
  // shows below.
  EXPECT_EQ(add_end(t, 40000), verdict::fresh);
  EXPECT_TRUE(t.complete());
  EXPECT_EQ(t.missing(), 0u);
}

TEST_F(tracker_fixture, EndMarkDropsGapsPastTheEnd) {
  packet_tracker t = make(0);
  add(t, 0, 'a');
  add_end(t, 5);
  // The end-of-file packet 5 opened gaps for 1 to 4. The end mark on 2 makes it the last data
  // packet, so 3 and 4 are no longer wanted.
  add(t, 2, 'c', 0, true);
  EXPECT_EQ(t.missing(), 1u) << "only 1 is still wanted";
  add(t, 1, 'b');
  EXPECT_TRUE(t.complete());
  EXPECT_EQ(out_, "abc");
}

TEST_F(tracker_fixture, UnknownStartBeginsAtTheFirstPacket) {
  // A first number of -1 means the start is not known. Packet 700 then sets it, and 699 counts as
  // already past.
  packet_tracker t = make(-1);
  add(t, 700, 'x');
  add(t, 701, 'y');
  EXPECT_EQ(add(t, 699, 'w'), verdict::duplicate);
  EXPECT_EQ(out_, "xy");
  EXPECT_EQ(t.gaps(), 0u);
}

TEST_F(tracker_fixture, SequenceNumbersWrapAfter25Bits) {
  // Two before the wrap at 0x2000000. Packet 0 therefore follows 0x1FFFFFF, and its early arrival
  // leaves a gap of one, not a step back.
  packet_tracker t = make(0x1FFFFFE);
  add(t, 0x1FFFFFE, 'a');
  add(t, 0, 'c');
  add(t, 0x1FFFFFF, 'b');
  add(t, 1, 'd');
  EXPECT_EQ(out_, "abcd");
  EXPECT_EQ(t.gaps(), 1u);
  EXPECT_EQ(t.duplicates(), 0u);
}

TEST_F(tracker_fixture, WildJumpsAndHugeBacklogsBreakTheRun) {
  settings_.max_gap = 100;
  packet_tracker jump = make(0);
  add(jump, 0, 'a');
  // Packets 1 to 101 would be missing, one more than max_gap allows.
  EXPECT_EQ(add(jump, 102, 'z'), verdict::refused);
  EXPECT_TRUE(jump.broken());
  // A broken tracker stays broken: even the next packet in order is refused.
  EXPECT_EQ(add(jump, 1, 'b'), verdict::refused);

  settings_.max_buffered = 3;
  packet_tracker backlog = make(0);
  for (uint32_t s = 1; s <= 4; ++s) add(backlog, s, 'x');
  EXPECT_TRUE(backlog.broken()) << "packet 0 never came and four waited for it";
}

TEST_F(tracker_fixture, FlushHandsOnWhatWaitedBehindHoles) {
  packet_tracker t = make(0);
  add(t, 0, 'a');
  add(t, 2, 'c');
  add(t, 5, 'f');
  t.flush();
  EXPECT_EQ(out_, "acf");
  // Packet 1 before 'c', and packets 3 and 4 before 'f'.
  EXPECT_EQ(t.lost(), 3u);
}

}  // namespace
