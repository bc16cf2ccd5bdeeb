/*
 * Checks that log_flusher brings out waiting log lines and throttle counts when nothing further is
 * logged. The fixture logs into a temporary folder, and its tests hold a line back in the writer,
 * then look for it in the file while a flusher runs or after it has ended. The throttle test reads
 * the log through log_capture instead.
 */
#include "core/log_flusher.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <shared_mutex>
#include <string>

#include <gtest/gtest.h>

#include "core/LogWriter.h"
#include "core/TimeUtils.h"
#include "core/log_throttle.h"
#include "support/log_capture.h"
#include "support/poll_until.h"
#include "support/temp_folder.h"

namespace fs = std::filesystem;

namespace {

// The text of the folder's one log file.
std::string log_text(const temp_folder& folder) {
  for (const auto& entry : fs::directory_iterator(folder.path())) {
    std::ifstream in(entry.path(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // No file in the folder reads as an empty log.
  return std::string();
}

bool ends_with(const std::string& text, const std::string& end) {
  // The size is tested first, since the subtraction would wrap for a text shorter than its ending.
  return text.size() >= end.size() &&
         text.compare(text.size() - end.size(), end.size(), end) == 0;
}

class LogFlusherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    configure_logs(false, false, false);
    ASSERT_TRUE(set_advanced_logging(2, folder.path()));
    RK_LOG(2) << "first" << std::endl;  // a new file's first line goes out at once
  }
  void TearDown() override {
    // Runs before the folder member is destroyed, so logging stops while its folder still exists.
    set_no_logging();
    configure_logs(false, false, true);
  }

  temp_folder folder;
};

// The flusher's period is a second: the line is there within a few, without another line.
TEST_F(LogFlusherTest, QuietLineReachesTheFile) {
  // With the last flush set to now, the next line is not yet due and stays in the buffer.
  LogWriter::g_data.last_flush_ms = Utils::TimeUtils::monotonicTickCount();
  RK_LOG(2) << "quiet" << std::endl;
  ASSERT_FALSE(ends_with(log_text(folder), "[I] quiet\n")) << "already out: nothing to show";
  const log_flusher flusher;
  EXPECT_TRUE(poll_until(std::chrono::seconds(10), std::chrono::milliseconds(50),
                         [&] { return ends_with(log_text(folder), "[I] quiet\n"); }));
}

TEST_F(LogFlusherTest, LastPassRunsWhenItEnds) {
  LogWriter::g_data.last_flush_ms = Utils::TimeUtils::monotonicTickCount();
  RK_LOG(2) << "just before the end" << std::endl;
  { const log_flusher flusher; }
  // No polling: the line must be out once the flusher's destructor has returned.
  EXPECT_TRUE(ends_with(log_text(folder), "[I] just before the end\n"));
}

TEST(log_flusher, SaysTheCountsOfEndedMinutes) {
  log_capture log;
  log_throttle t("flusher::test - bad");
  const uint32_t now = Utils::TimeUtils::monotonicTickCount();
  // This opens a window 70 seconds back, so its minute is already over. The line at 69 seconds
  // falls into it and is the 1 that gets said.
  ASSERT_TRUE(t.admit(3, now - 70000));
  EXPECT_FALSE(t.admit(3, now - 69000));
  const log_flusher flusher;
  EXPECT_TRUE(log.wait_for("[W] flusher::test - bad \xe2\x80\xa6 1 more in the last minute",
                           std::chrono::seconds(10)));
}

}  // namespace
