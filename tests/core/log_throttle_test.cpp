#include "core/log_throttle.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/log_capture.h"

namespace {

const std::string kMore = " \xe2\x80\xa6 ";  // " … "

std::string count_line(const std::string& tag_and_label, uint32_t more) {
  return tag_and_label + kMore + std::to_string(more) + " more in the last minute";
}

// Times are the throttle's milliseconds, given by the test.
TEST(log_throttle, FirstLineWrittenTheRestCountedAndSaidAfterTheMinute) {
  log_capture log;
  log_throttle t("UDPAcceptor::handleReceive - error = packet too small, size= ");
  EXPECT_TRUE(t.admit(3, 1000));
  EXPECT_FALSE(t.admit(3, 1001));
  EXPECT_FALSE(t.admit(3, 60999));
  t.close_window(60999);  // the minute is not over
  EXPECT_TRUE(log.lines().empty());

  const std::string label = "[W] UDPAcceptor::handleReceive - error = packet too small, size";
  t.close_window(61000);
  EXPECT_EQ(log.lines(), std::vector<std::string>{count_line(label, 2)});

  // Counting went on for another minute; a minute without a line closes the window.
  EXPECT_FALSE(t.admit(3, 61500));
  t.close_window(121000);
  t.close_window(181000);
  EXPECT_EQ(log.lines(), (std::vector<std::string>{count_line(label, 2), count_line(label, 1)}));
  EXPECT_TRUE(t.admit(2, 181001));
}

TEST(log_throttle, AFloodThatGoesOnAddsOneLineAMinute) {
  log_capture log;
  log_throttle t("acceptors_interface::on_udp_acceptor_message - protocol id error 0x");
  uint32_t written = 0;
  const uint32_t start = 0xFFFFFFFFu - 300000u;  // the 32-bit clock wraps during the flood
  for (uint32_t ms = 0; ms < 10 * 60000; ms += 5) {
    if (ms % 1000 == 0) t.close_window(start + ms);  // the housekeeping pass, once a second
    written += t.admit(3, start + ms);
  }
  EXPECT_EQ(written, 1u);
  const std::string label =
      "[W] acceptors_interface::on_udp_acceptor_message - protocol id error 0x";
  const std::vector<std::string> lines = log.lines();
  ASSERT_EQ(lines.size(), 9u);                    // the tenth minute is not over
  EXPECT_EQ(lines[0], count_line(label, 11999));  // the first line itself was written
  for (std::size_t i = 1; i < lines.size(); ++i) EXPECT_EQ(lines[i], count_line(label, 12000));
}

// Without the housekeeping pass, the first line after the minute says the count first.
TEST(log_throttle, NextLineAfterTheMinuteSaysTheCountWithoutHousekeeping) {
  log_capture log;
  log_throttle t("check_for_special_path - samba config file not found");
  EXPECT_TRUE(t.admit(4, 0));
  for (uint32_t ms = 1; ms <= 3; ++ms) EXPECT_FALSE(t.admit(4, ms));
  EXPECT_TRUE(t.admit(4, 90000));
  EXPECT_EQ(log.lines(), std::vector<std::string>{count_line(
                             "[E] check_for_special_path - samba config file not found", 3)});
}

TEST(log_throttle, CountIsSaidAtTheLevelOfItsLinesAndOnlyWhenAdmitted) {
  log_capture log(3);
  log_throttle t("x::y - z");
  EXPECT_TRUE(t.admit(2, 0));  // a caller that tested the threshold itself
  EXPECT_FALSE(t.admit(2, 1));
  t.close_window(60000);
  EXPECT_TRUE(log.lines().empty()) << "a level-2 count under threshold 3";

  EXPECT_TRUE(t.admit(5, 120001));  // the window closed quietly
  EXPECT_FALSE(t.admit(5, 120002));
  t.close_window(180001);
  EXPECT_EQ(log.lines(), std::vector<std::string>{count_line("[F] x::y - z", 1)});
}

TEST(log_throttle, EachSiteHasItsOwnThrottle) {
  log_capture log;
  for (int i = 0; i < 100; ++i) {
    RK_LOG_LIMITED(3, "site::one - size= ") << i << std::endl;
    RK_LOG_LIMITED(4, "site::two - bad") << std::endl;
    RK_LOG_LIMITED_AS(2, "site::three - short") << "site::three - " << i << " short" << std::endl;
  }
  EXPECT_EQ(log.lines(),
            (std::vector<std::string>{"[W] site::one - size= 0", "[E] site::two - bad",
                                      "[I] site::three - 0 short"}));
  log.clear();  // forgets the windows too
  RK_LOG_LIMITED(1, "site::four - below the threshold") << std::endl;
  log_capture quiet(2);
  for (int i = 0; i < 3; ++i) RK_LOG_LIMITED(1, "site::four - below the threshold") << std::endl;
  EXPECT_TRUE(quiet.lines().empty());
}

// Lines from many threads while windows open and close: every line is either written or
// counted, and every count is said once.
TEST(log_throttle, StressEveryLineWrittenOrCounted) {
  log_capture log;
  log_throttle t("stress::line - n=");
  std::atomic<uint32_t> clock{1};
  std::atomic<bool> done{false};
  std::atomic<uint32_t> written{0};
  constexpr int kThreads = 6;
  constexpr int kLines = 20000;
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&] {
      for (int n = 0; n < kLines; ++n) written += t.admit(3, clock.load());
    });
  }
  std::thread housekeeping([&] {
    while (!done) {
      clock += 7000;
      t.close_window(clock.load());
      std::this_thread::yield();
    }
  });
  for (auto& thread : threads) thread.join();
  done = true;
  housekeeping.join();
  written += t.admit(3, clock.load() + 600000);  // says what is left

  uint64_t counted = 0;
  for (const std::string& line : log.lines()) {
    const std::size_t at = line.find(kMore);
    if (at == std::string::npos) continue;
    counted += std::stoul(line.substr(at + kMore.size()));
  }
  EXPECT_EQ(written + counted, uint64_t(kThreads) * kLines + 1);
}

}  // namespace
