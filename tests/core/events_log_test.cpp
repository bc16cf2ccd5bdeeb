/*
 * Checks the process-wide list of timestamped texts: its order, its clearing, the independence of
 * copies taken from it, and its use from several threads. The cases share one instance through the
 * fixture, which empties it before and after each of them. Single-threaded cases compare exact
 * contents, while the last one judges only the order within a copy, because clears overlap the
 * writes and make the totals unpredictable.
 */
#include "core/events_log.h"

#include <gtest/gtest.h>

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

// The log is one per process: every case starts from an empty one.
class events_log_test : public ::testing::Test {
 protected:
  void SetUp() override { log->clear_events(); }
  void TearDown() override { log->clear_events(); }

  static std::vector<std::string> texts() {
    std::vector<std::string> result;
    for (const auto& event : events_log::instance()->get_events()) result.push_back(event.second);
    return result;
  }

  events_log* const log = events_log::instance();
};

TEST_F(events_log_test, IsOneLogPerProcess) {
  EXPECT_EQ(events_log::instance(), log);
  EXPECT_TRUE(log->get_events().empty());
}

TEST_F(events_log_test, KeepsEventsOldestFirstWithTheirLocalTime) {
  const auto before = boost::posix_time::microsec_clock::local_time();
  log->add_event("Startup - Failed opening some public ports.");
  log->add_event("Limits - warning - over new clients limit");
  const auto after = boost::posix_time::microsec_clock::local_time();

  const auto events = log->get_events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events.front().second, "Startup - Failed opening some public ports.");
  EXPECT_EQ(events.back().second, "Limits - warning - over new clients limit");
  // The comparisons allow equality, since both events can get the same microsecond reading.
  EXPECT_LE(before, events.front().first);
  EXPECT_LE(events.front().first, events.back().first);
  EXPECT_LE(events.back().first, after);
}

TEST_F(events_log_test, ClearEmptiesAndLaterEventsAreListed) {
  log->clear_events();
  EXPECT_TRUE(log->get_events().empty());
  log->add_event("one");
  log->clear_events();
  EXPECT_TRUE(log->get_events().empty());
  log->add_event("two");
  EXPECT_EQ(texts(), std::vector<std::string>{"two"});
}

TEST_F(events_log_test, CopyStaysAsTaken) {
  log->add_event("first");
  const auto copy = log->get_events();
  log->add_event("second");
  log->clear_events();
  ASSERT_EQ(copy.size(), 1u);
  EXPECT_EQ(copy.front().second, "first");
}

// Pages read and clear while the server adds: a reader's copy is always a consistent list,
// each writer's events in the order it added them.
TEST_F(events_log_test, ConcurrentWritersReadersAndClears) {
  constexpr int kWriters = 3;
  constexpr int kEach = 2000;
  std::atomic<int> writers_left{kWriters};
  std::atomic<bool> broken{false};
  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w) {
    // The writer's number is captured by value because the loop changes it while the threads run;
    // the rest is shared by reference until the joins below.
    threads.emplace_back([&, w] {
      for (int i = 0; i < kEach; ++i) log->add_event(std::to_string(w) + ":" + std::to_string(i));
      writers_left.fetch_sub(1);
    });
  }
  threads.emplace_back([&] {
    for (int round = 0; writers_left.load() > 0; ++round) {
      // Starts afresh for each copy, at -1 so that index 0 passes. Gaps are accepted, as a clear
      // may have removed earlier events: "1:4", "0:7", "1:6" is in order, but a further "1:6" or
      // "1:5" is not.
      std::vector<int> last(kWriters, -1);
      for (const auto& event : log->get_events()) {
        const auto colon = event.second.find(':');
        const int w = std::stoi(event.second.substr(0, colon));
        const int i = std::stoi(event.second.substr(colon + 1));
        if (i <= last[w]) broken = true;
        last[w] = i;
      }
      // Clears on rounds 49, 99 and so on, so the list can grow between clears.
      if (round % 50 == 49) log->clear_events();
    }
  });
  for (std::thread& thread : threads) thread.join();
  EXPECT_FALSE(broken.load());
}

}  // namespace
