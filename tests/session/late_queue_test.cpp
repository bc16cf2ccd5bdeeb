/*
 * Checks a queue of packet numbers that wait to be sent again. Each test adds numbers, then calls
 * drain with a provider, a room check and a send callback. The table test drains twice: the first
 * run follows the case, and the second, with unlimited room and a provider that lacks nothing,
 * reveals what the first left behind. The other tests cover a null provider, the capacity limit
 * and the log lines.
 */
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <vector>

#include "core/CBuffer.h"
#include "qos/old_data_provider.h"
#include "session/late_queue.h"
#include "support/log_capture.h"

namespace {

// Has a packet for every number but those it is told to lack.
class table_provider : public old_data_provider {
 public:
  // Notes the number before looking it up, so refused asks count too. A buffer is made at the
  // first ask and stays owned by the map, which lets the test compare its pointer with the one
  // handed to send.
  CBuffer* give_late_data(unsigned long sequence) override {
    asked.push_back(sequence);
    if (missing.count(sequence)) return nullptr;
    auto& b = buffers[sequence];
    if (!b) b = std::make_unique<CBuffer>(64);
    return b.get();
  }
  std::map<unsigned long, bool> missing;
  std::vector<unsigned long> asked;
  std::map<unsigned long, std::unique_ptr<CBuffer>> buffers;
};

struct drain_case {
  const char* name;
  std::vector<uint32_t> queued;
  std::vector<uint32_t> missing;
  int fail_at;   // sequence whose send fails, -1 for none
  int room_for;  // packets there is room for, -1 for any number
  bool result;
  std::vector<uint32_t> sent;
  std::vector<uint32_t> left;
  // How many numbers leave the queue, sent or not: with 5 and 9 queued and 5 lacking, one is sent
  // but two are served.
  uint32_t served;
};

void PrintTo(const drain_case& c, std::ostream* os) { *os << c.name; }

class LateDrain : public ::testing::TestWithParam<drain_case> {};

TEST_P(LateDrain, SendsSmallestFirstAndKeepsWhatFailed) {
  const drain_case& c = GetParam();
  late_queue q;
  for (uint32_t s : c.queued) q.add(s);
  table_provider provider;
  for (uint32_t s : c.missing) provider.missing[s] = true;
  std::vector<uint32_t> sent;
  // Starts above zero to show that drain adds to the count and does not overwrite it.
  uint32_t served = 100;
  int room = c.room_for;
  // Each yes uses up one packet's room; a negative start is not counted down and never runs out.
  const auto has_room = [&] { return room < 0 || room-- > 0; };
  const bool result = q.drain(
      &provider, has_room,
      [&](CBuffer* b, uint32_t s) {
        EXPECT_EQ(b, provider.buffers[s].get());
        if (int(s) == c.fail_at) return false;
        sent.push_back(s);
        return true;
      },
      served);
  EXPECT_EQ(result, c.result);
  EXPECT_EQ(sent, c.sent);
  // Nothing is read that could not have gone out.
  EXPECT_EQ(provider.asked.size(), c.sent.size() + c.missing.size() + (c.fail_at >= 0 ? 1 : 0));
  EXPECT_EQ(served, 100 + c.served);
  std::vector<uint32_t> left;
  // Must be read before the second drain, which empties the queue.
  EXPECT_EQ(q.size(), c.left.size());
  // What stays is asked for again by the next drain, in order.
  table_provider again;
  uint32_t ignored = 0;
  q.drain(
      &again, [] { return true; },
      [&](CBuffer*, uint32_t s) {
        left.push_back(s);
        return true;
      },
      ignored);
  EXPECT_EQ(left, c.left);
}

// In send_fails_midway 5 goes out, 9 is read and its send fails, so 9 and 12 stay, served is 1 and
// the provider was asked twice. With no room it is not asked at all.
INSTANTIATE_TEST_SUITE_P(
    Table, LateDrain,
    ::testing::Values(
        drain_case{"empty", {}, {}, -1, -1, true, {}, {}, 0},
        drain_case{"duplicates_once", {9, 5, 9}, {}, -1, -1, true, {5, 9}, {}, 2},
        drain_case{"provider_lacks_one", {5, 9}, {5}, -1, -1, true, {9}, {}, 2},
        drain_case{"send_fails_midway", {5, 9, 12}, {}, 9, -1, false, {5}, {9, 12}, 1},
        drain_case{"first_send_fails", {5, 9}, {}, 5, -1, false, {}, {5, 9}, 0},
        drain_case{"no_room", {5, 9}, {}, -1, 0, false, {}, {5, 9}, 0},
        drain_case{"room_for_one", {5, 9, 12}, {}, -1, 1, false, {5}, {9, 12}, 1}),
    [](const ::testing::TestParamInfo<drain_case>& i) { return std::string(i.param.name); });

TEST(LateQueue, WithoutAProviderEveryNumberIsDropped) {
  late_queue q;
  q.add(1);
  q.add(2);
  uint32_t served = 0;
  EXPECT_TRUE(q.drain(
      nullptr, [] { return true; }, [](CBuffer*, uint32_t) { return true; }, served));
  EXPECT_TRUE(q.empty());
  EXPECT_EQ(served, 2u);
}

TEST(LateQueue, DropsPastItsCapacityWithOneLineAMinute) {
  late_queue q;
  log_capture log(3);
  for (uint32_t s = 0; s < late_queue::kCapacity + 50; ++s) q.add(s);
  q.add(3);  // already queued: not a drop
  EXPECT_EQ(q.size(), late_queue::kCapacity);
  EXPECT_EQ(log.lines(), (std::vector<std::string>{
                             "[W] download_sink::give_late_data - too many packets asked for "
                             "again; dropping from 4096"}));
  uint32_t served = 0;
  q.drain(
      nullptr, [] { return true; }, [](CBuffer*, uint32_t) { return true; }, served);
  EXPECT_EQ(served, late_queue::kCapacity);
  // The drain above emptied the queue, so this fill overflows again, by one number.
  for (uint32_t s = 0; s < late_queue::kCapacity + 1; ++s) q.add(s);
  // A receiver asking for too much again and again sets the line off at every run: the
  // runs within the minute are counted.
  EXPECT_EQ(log.lines().size(), 1u);
}

TEST(LateQueue, LogsHowManyWaitBeforeSending) {
  late_queue q;
  q.add(4);
  q.add(8);
  log_capture log(1);
  uint32_t served = 0;
  q.drain(
      nullptr, [] { return true; }, [](CBuffer*, uint32_t) { return true; }, served);
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"[D] network_sink:: has retransmits: 2"}));
}

}  // namespace
