// What a session may send before its receiver is heard, and who wins when hearing and giving
// way race.
#include "session/receiver_contact.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

namespace {

TEST(ReceiverContact, TheBudgetIsASecondAndAHalfAtTheFirstLimit) {
  const struct {
    uint32_t first_limit;
    uint32_t budget;
  } rows[] = {
      {2, 3},                      // the lowest limit there is
      {128, 192},                  // a remote address
      {1000, 1500},                // a local one
      {32767, 49150},              // the largest packet rate
      {0xFFFFFFFFu, 0xFFFFFFFFu},  // no limit: held to the largest count
  };
  for (const auto& r : rows) {
    receiver_contact contact;
    contact.set_budget(r.first_limit);
    EXPECT_EQ(contact.budget(), r.budget) << r.first_limit;
  }
}

TEST(ReceiverContact, SendsTheBudgetUntilHeardThenAnything) {
  receiver_contact contact;
  contact.set_budget(2);  // 3 packets
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(contact.may_send()) << i;
    contact.count_sent();
  }
  EXPECT_FALSE(contact.may_send());
  EXPECT_TRUE(contact.holding());
  EXPECT_TRUE(contact.hear());
  EXPECT_FALSE(contact.hear()) << "the first time only";
  EXPECT_TRUE(contact.spent()) << "told after hearing: the sender may be waiting";
  for (int i = 0; i < 10; ++i) contact.count_sent();
  EXPECT_TRUE(contact.may_send());
  EXPECT_FALSE(contact.holding());
  EXPECT_FALSE(contact.give_way(0, receiver_contact::kSilentTimeoutUs))
      << "a heard session never gives way";
}

// A receiver that plays speaks first about a second after the answer: until then a new
// request does not push its session out.
TEST(ReceiverContact, GivesWayOnceOutOfItsFirstSecondAndAHalf) {
  constexpr int64_t start = 5000000;
  receiver_contact contact;
  EXPECT_FALSE(contact.give_way(start, start + receiver_contact::kGraceUs - 1));
  EXPECT_TRUE(contact.give_way(start, start + receiver_contact::kGraceUs));
  EXPECT_FALSE(contact.give_way(start, start + receiver_contact::kGraceUs)) << "once";
  EXPECT_FALSE(contact.hear());
  EXPECT_FALSE(contact.heard());
}

TEST(ReceiverContact, SilentTooLongTenSecondsAfterTheStartUnlessHeard) {
  constexpr int64_t start = 5000000;
  receiver_contact contact;
  EXPECT_FALSE(contact.silent_too_long(start, start + receiver_contact::kSilentTimeoutUs - 1));
  EXPECT_TRUE(contact.silent_too_long(start, start + receiver_contact::kSilentTimeoutUs));
  contact.hear();
  EXPECT_FALSE(contact.silent_too_long(start, start + 100 * receiver_contact::kSilentTimeoutUs));
}

// The pump thread counts while the channel's threads hear and the server asks the session to
// give way: exactly one of hearing and giving way wins, and a heard session is never held.
// For ThreadSanitizer.
TEST(ReceiverContact, HearingAndGivingWayRaceCleanly) {
  for (int round = 0; round < 50; ++round) {
    receiver_contact contact;
    contact.set_budget(100);
    std::atomic<bool> go{false};
    std::atomic<int> heard{0};
    std::atomic<int> gave_way{0};
    std::vector<std::thread> threads;
    threads.emplace_back([&] {
      while (!go) {
      }
      for (int i = 0; i < 300; ++i) {
        if (contact.may_send()) contact.count_sent();
      }
    });
    for (int t = 0; t < 2; ++t) {
      threads.emplace_back([&] {
        while (!go) {
        }
        heard += contact.hear();
      });
    }
    threads.emplace_back([&] {
      while (!go) {
      }
      gave_way += contact.give_way(0, receiver_contact::kGraceUs);
    });
    go = true;
    for (auto& t : threads) t.join();
    ASSERT_EQ(heard + gave_way, 1) << round;
    EXPECT_EQ(contact.heard(), heard == 1) << round;
    EXPECT_EQ(contact.holding(), heard == 0 && contact.spent()) << round;
  }
}

}  // namespace
