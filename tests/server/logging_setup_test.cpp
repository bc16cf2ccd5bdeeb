/*
 * Checks how apply_logging_setting turns a logging section, or the lack of one, into the state of
 * LogWriter::g_data: the level and whether a log file is open. That state is shared by the whole
 * process, so the tests set it through the setup calls and read it back directly.
 */
#include "server/logging_setup.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>

#include "core/LogWriter.h"

namespace {

bool file_open() {
  std::shared_lock<std::shared_mutex> hold(LogWriter::g_data.lock);
  return LogWriter::g_data.file != nullptr;
}

logging_setting section(int level, std::filesystem::path file = {}) {
  logging_setting s;
  s.level = level;
  s.file = std::move(file);
  return s;
}

class LoggingSetup : public ::testing::Test {
 protected:
  // The log state outlives a test; without this, a level or an open file would carry over into the
  // next one.
  void TearDown() override { set_no_logging(); }
};

TEST_F(LoggingSetup, AbsentSectionOrLevelMinusOneTurnsLoggingOffAtStartup) {
  set_simple_logging(2);
  apply_logging_setting(boost::none, true);
  EXPECT_EQ(-1, LogWriter::g_data.level);

  set_simple_logging(2);
  // A folder is named here too, yet level -1 must leave no file open.
  apply_logging_setting(section(-1, "/tmp"), true);
  EXPECT_EQ(-1, LogWriter::g_data.level);
  EXPECT_FALSE(file_open());
}

TEST_F(LoggingSetup, FolderOpensAFileThere) {
  // One folder per process: other builds may run this test on the same machine at once.
  const auto dir = std::filesystem::temp_directory_path() /
                   ("rk-logging-setup-test-" + std::to_string(::getpid()));
  // Process ids come round again, and an old file left here would let the is_empty check below
  // pass without a new log.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);

  apply_logging_setting(section(3, dir), true);
  EXPECT_EQ(3, LogWriter::g_data.level);
  EXPECT_TRUE(file_open());
  EXPECT_FALSE(std::filesystem::is_empty(dir));

  set_no_logging();
  std::filesystem::remove_all(dir);
}

TEST_F(LoggingSetup, MissingFolderLeavesLoggingOffAtStartup) {
  set_no_logging();
  apply_logging_setting(section(2, "/nonexistent/rk-log-folder"), true);
  EXPECT_EQ(-1, LogWriter::g_data.level);
  EXPECT_FALSE(file_open());
}

TEST_F(LoggingSetup, NoFolderWritesToStandardOutput) {
  apply_logging_setting(section(4), true);
  EXPECT_EQ(4, LogWriter::g_data.level);
  EXPECT_FALSE(file_open());

  // A later change to level -1 without a folder keeps the threshold it names.
  apply_logging_setting(section(-1), false);
  EXPECT_EQ(-1, LogWriter::g_data.level);
}

}  // namespace
