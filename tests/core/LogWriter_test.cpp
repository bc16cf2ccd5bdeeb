#include "core/LogWriter.h"

#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <regex>
#include <set>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/fake_clock.h"
#include "support/log_capture.h"
#include "support/poll_until.h"

namespace fs = std::filesystem;

namespace {

const std::string kVersion = "Vorn ver. 1.3.0.3718\n";
const std::string kDashes = "---------------------------------";

std::string banner(const std::string& date) {
  return kDashes + " new day: " + date + " " + kDashes + "\n";
}

// Microseconds since the epoch of a local date and time.
int64_t local_us(int year, int month, int day, int hour, int min, int sec, long usec = 0) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = min;
  tm.tm_sec = sec;
  tm.tm_isdst = -1;
  return static_cast<int64_t>(std::mktime(&tm)) * 1000000 + usec;
}

void forget_day() {
  std::lock_guard<std::mutex> hold(LogWriter::g_data.day_lock);
  LogWriter::g_data.last_day = boost::posix_time::ptime();
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename());
  return names;
}

// Lets several threads leave the starting line together.
class start_gate {
 public:
  void wait() {
    std::unique_lock<std::mutex> hold(m_mutex);
    m_cv.wait(hold, [&] { return m_open; });
  }
  void open() {
    {
      std::lock_guard<std::mutex> hold(m_mutex);
      m_open = true;
    }
    m_cv.notify_all();
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_cv;
  bool m_open = false;
};

// Each test starts with logging off, the clock pinned to 16 Dec 2026 03:36:35.120 local
// time, no line written yet today and an empty folder for log files.
class LogWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    set_no_logging();
    configure_logs(false, false, true);
    clock.emplace(local_us(2026, 12, 16, 3, 36, 35, 120000));
    forget_day();
    dir = fs::temp_directory_path() /
          ("rk-log-" + std::to_string(::getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
  }

  void TearDown() override {
    set_no_logging();
    configure_logs(false, false, true);
    clock.reset();
    fs::remove_all(dir);
  }

  // Pinned for the tests that read it from their own thread only; the others reset it.
  std::optional<fake_clock> clock;
  fs::path dir;
};

TEST_F(LogWriterTest, ThresholdIsComparedUnsigned) {
  struct row {
    int threshold;
    std::vector<bool> admits;  // levels 1 to 5
  };
  const row rows[] = {
      {-1, {false, false, false, false, false}},
      {0, {true, true, true, true, true}},
      {3, {false, false, true, true, true}},
      {5, {false, false, false, false, true}},
  };
  for (const row& r : rows) {
    LogWriter::g_data.level = r.threshold;
    for (int level = 1; level <= 5; ++level) {
      EXPECT_EQ(log_enabled(level), r.admits[level - 1])
          << "threshold " << r.threshold << " level " << level;
    }
  }
}

TEST_F(LogWriterTest, RejectedLineEvaluatesNothing) {
  log_capture log(3);
  int built = 0;
  auto text = [&] {
    ++built;
    return "text";
  };
  RK_LOG(2) << text() << std::endl;
  EXPECT_EQ(built, 0);
  RK_LOG(3) << text() << std::endl;
  EXPECT_EQ(built, 1);
  EXPECT_EQ(log.lines(), std::vector<std::string>{"[W] text"});
}

TEST_F(LogWriterTest, FirstLineCarriesVersionBannerAndAllPrefixes) {
  log_capture log;
  configure_logs(true, true, true);
  RK_LOG(2) << "CBufferPool::GetBuffer - out of buffers" << std::endl;
  const std::string line = "[" + std::to_string(::getpid()) + "] [" +
                           std::to_string(::syscall(SYS_gettid)) +
                           "] [03:36:35.120000] [I] CBufferPool::GetBuffer - out of buffers";
  ASSERT_EQ(log.raw().size(), 1u);
  EXPECT_EQ(log.raw()[0], kVersion + banner("2026-Dec-16") + line + "\n");
  EXPECT_EQ(log.lines()[0], line);
}

TEST_F(LogWriterTest, TimeOfDayIsCutToMilliseconds) {
  log_capture log;
  configure_logs(false, false, true);
  struct row {
    long usec;
    const char* shown;
  };
  const row rows[] = {
      {0, "[03:36:35] "},
      {999, "[03:36:35] "},
      {5000, "[03:36:35.005000] "},
      {120000, "[03:36:35.120000] "},
      {999999, "[03:36:35.999000] "},
  };
  for (const row& r : rows) {
    log.clear();
    clock->set(local_us(2026, 12, 16, 3, 36, 35, r.usec));
    RK_LOG(2) << "x" << std::endl;
    const std::string raw = log.raw().at(0);
    EXPECT_EQ(raw.substr(raw.rfind('\n', raw.size() - 2) + 1), std::string(r.shown) + "[I] x\n")
        << r.usec;
  }
}

// Whatever the message holds, it is one line: the prefixes as they are, the message escaped.
TEST_F(LogWriterTest, MessageStaysOneLine) {
  log_capture log;
  configure_logs(false, false, true);
  RK_LOG(4) << "check_for_special_path - [x.ts\n[F] forged] recognized" << std::endl;
  LogWriter(2).stream() << "no newline at the end";
  RK_LOG(3) << "two" << std::endl << "lines" << std::endl;
  RK_LOG(3) << "bytes \xff\x1b[2J" << std::endl;
  const std::vector<std::string> expected = {
      kVersion + banner("2026-Dec-16") +
          "[03:36:35.120000] [E] check_for_special_path - [x.ts\\n[F] forged] recognized\n",
      "[03:36:35.120000] [I] no newline at the end\n",
      "[03:36:35.120000] [W] two\\nlines\n",
      "[03:36:35.120000] [W] bytes \\xff\\x1b[2J\n",
  };
  EXPECT_EQ(log.raw(), expected);
}

TEST_F(LogWriterTest, EveryLevelHasItsTag) {
  log_capture log;
  const std::pair<int, const char*> rows[] = {{-1, "[?] "}, {0, "[?] "}, {1, "[D] "},
                                              {2, "[I] "},  {3, "[W] "}, {4, "[E] "},
                                              {5, "[F] "},  {6, "[?] "}};
  for (const auto& r : rows) LogWriter(r.first).stream() << "m" << std::endl;
  std::vector<std::string> expected;
  for (const auto& r : rows) expected.push_back(std::string(r.second) + "m");
  EXPECT_EQ(log.lines(), expected);
}

TEST_F(LogWriterTest, DayBannerOncePerLocalDay) {
  log_capture log;
  clock->set(local_us(2026, 12, 16, 23, 59, 59, 999000));
  RK_LOG(2) << "a" << std::endl;
  RK_LOG(2) << "b" << std::endl;
  clock->set(local_us(2026, 12, 17, 0, 0, 0));
  RK_LOG(2) << "c" << std::endl;
  RK_LOG(2) << "d" << std::endl;
  clock->set(local_us(2026, 12, 15, 12, 0, 0));  // the clock set back a day
  RK_LOG(2) << "e" << std::endl;

  const std::vector<std::string> expected = {
      kVersion + banner("2026-Dec-16") + "[I] a\n",
      "[I] b\n",
      banner("2026-Dec-17") + "[I] c\n",
      "[I] d\n",
      banner("2026-Dec-15") + "[I] e\n",
  };
  EXPECT_EQ(log.raw(), expected);
}

TEST_F(LogWriterTest, VersionLineWrittenOnceWhenThreadsStartTogether) {
  log_capture log;
  clock.reset();  // the pinned clock is for this thread only
  start_gate gate;
  std::vector<std::thread> threads;
  for (int i = 0; i < 6; ++i) {
    threads.emplace_back([&] {
      gate.wait();
      for (int n = 0; n < 20; ++n) RK_LOG(2) << "line" << std::endl;
    });
  }
  gate.open();
  for (auto& t : threads) t.join();

  int versions = 0;
  for (const std::string& raw : log.raw()) versions += raw.find("Vorn ver.") != std::string::npos;
  EXPECT_EQ(versions, 1);
  EXPECT_EQ(log.count("[I] line"), 120u);
}

TEST_F(LogWriterTest, StreamTakesLinesUntilSimpleLoggingClearsIt) {
  set_simple_logging(0);
  configure_logs(false, false, false);
  std::ostringstream out;
  {
    std::unique_lock<std::shared_mutex> hold(LogWriter::g_data.lock);
    LogWriter::g_data.stream = &out;
  }
  RK_LOG(3) << "to stream" << std::endl;
  EXPECT_EQ(out.str(), kVersion + banner("2026-Dec-16") + "[W] to stream\n");

  set_simple_logging(0);
  EXPECT_EQ(LogWriter::g_data.stream, nullptr);
  ::testing::internal::CaptureStdout();
  RK_LOG(3) << "to stdout" << std::endl;
  std::fflush(stdout);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "[W] to stdout\n");
  EXPECT_EQ(out.str(), kVersion + banner("2026-Dec-16") + "[W] to stream\n");
}

TEST_F(LogWriterTest, FileIsNamedByMinuteCreatedPrivateAndErrorsFlushed) {
  const mode_t old_mask = ::umask(022);
  ASSERT_TRUE(set_advanced_logging(2, dir));
  ::umask(old_mask);
  EXPECT_EQ(LogWriter::g_data.level, 2);
  EXPECT_EQ(LogWriter::g_data.dir, dir);

  const fs::path path = dir / "16.12.26-03.36.log";
  struct stat st;
  ASSERT_EQ(::lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0640u);

  configure_logs(false, false, false);
  RK_LOG(1) << "not admitted" << std::endl;
  RK_LOG(4) << "bind failed" << std::endl;
  EXPECT_EQ(read_file(path), kVersion + banner("2026-Dec-16") + "[E] bind failed\n");
}

// Below the error level a line waits in the buffer, but never much more than a second: the
// first line after a second writes out what waited, and so does flush_log.
TEST_F(LogWriterTest, BusyLogReachesTheFileOnceASecond) {
  configure_logs(false, false, false);
  ASSERT_TRUE(set_advanced_logging(2, dir));
  const fs::path path = dir / "16.12.26-03.36.log";
  const std::string head = kVersion + banner("2026-Dec-16");
  RK_LOG(2) << "first" << std::endl;  // a new file's first line goes out at once
  EXPECT_EQ(read_file(path), head + "[I] first\n");

  LogWriter::g_data.last_flush_ms = Utils::TimeUtils::monotonicTickCount();
  RK_LOG(2) << "waits" << std::endl;
  EXPECT_EQ(read_file(path), head + "[I] first\n");
  LogWriter::g_data.last_flush_ms -= 1000;  // a second has passed
  RK_LOG(2) << "a second later" << std::endl;
  EXPECT_EQ(read_file(path), head + "[I] first\n[I] waits\n[I] a second later\n");

  RK_LOG(2) << "quiet" << std::endl;
  flush_log();
  EXPECT_EQ(read_file(path), head + "[I] first\n[I] waits\n[I] a second later\n[I] quiet\n");
}

// Every new file thins out the folder: at most four earlier files stay beside it.
TEST_F(LogWriterTest, NewFilesKeepABoundedNumberOfOldOnes) {
  configure_logs(false, false, false);
  for (int i = 0; i < 7; ++i) {
    ASSERT_TRUE(set_advanced_logging(2, dir));
    RK_LOG(4) << "file " << i << std::endl;
  }
  set_no_logging();
  EXPECT_EQ(names_in(dir), (std::set<std::string>{"16.12.26-03.36-2.log", "16.12.26-03.36-3.log",
                                                  "16.12.26-03.36-4.log", "16.12.26-03.36-5.log",
                                                  "16.12.26-03.36-6.log"}));
  EXPECT_EQ(read_file(dir / "16.12.26-03.36-6.log"), "[E] file 6\n");
}

TEST_F(LogWriterTest, FileOfTheSameMinuteIsKept) {
  configure_logs(false, false, false);
  ASSERT_TRUE(set_advanced_logging(2, dir));
  RK_LOG(4) << "first" << std::endl;
  ASSERT_TRUE(set_advanced_logging(2, dir));
  RK_LOG(4) << "second" << std::endl;
  ASSERT_TRUE(set_advanced_logging(2, dir));
  set_no_logging();

  EXPECT_EQ(names_in(dir), (std::set<std::string>{"16.12.26-03.36.log", "16.12.26-03.36-1.log",
                                                  "16.12.26-03.36-2.log"}));
  EXPECT_EQ(read_file(dir / "16.12.26-03.36.log"),
            kVersion + banner("2026-Dec-16") + "[E] first\n");
  EXPECT_EQ(read_file(dir / "16.12.26-03.36-1.log"), "[E] second\n");
  EXPECT_EQ(read_file(dir / "16.12.26-03.36-2.log"), "");
}

TEST_F(LogWriterTest, PlantedLinkIsNotFollowed) {
  const fs::path target = dir / "target";
  std::ofstream(target) << "keep";
  fs::create_symlink(target, dir / "16.12.26-03.36.log");

  configure_logs(false, false, false);
  ASSERT_TRUE(set_advanced_logging(2, dir));
  RK_LOG(4) << "line" << std::endl;
  EXPECT_EQ(read_file(target), "keep");
  EXPECT_TRUE(fs::is_symlink(dir / "16.12.26-03.36.log"));
  EXPECT_EQ(read_file(dir / "16.12.26-03.36-1.log"),
            kVersion + banner("2026-Dec-16") + "[E] line\n");
}

TEST_F(LogWriterTest, MissingFolderChangesNothing) {
  configure_logs(false, false, false);
  ASSERT_TRUE(set_advanced_logging(3, dir));
  FILE* const current = LogWriter::g_data.file;

  EXPECT_FALSE(set_advanced_logging(1, dir / "missing"));
  EXPECT_EQ(LogWriter::g_data.level, 3);
  EXPECT_EQ(LogWriter::g_data.file, current);
  EXPECT_EQ(LogWriter::g_data.dir, dir);
  RK_LOG(4) << "still here" << std::endl;
  EXPECT_EQ(read_file(dir / "16.12.26-03.36.log"),
            kVersion + banner("2026-Dec-16") + "[E] still here\n");
  EXPECT_FALSE(fs::exists(dir / "missing"));
}

TEST_F(LogWriterTest, NoLoggingClosesFileAndAdmitsNothing) {
  ASSERT_TRUE(set_advanced_logging(0, dir));
  EXPECT_TRUE(set_no_logging());
  EXPECT_EQ(LogWriter::g_data.file, nullptr);
  for (int level = 0; level <= 6; ++level) EXPECT_FALSE(log_enabled(level)) << level;
}

// Places the current file's position so that the next "[I] x\n" ends at `end`.
void seek_before(off_t end) {
  std::unique_lock<std::shared_mutex> hold(LogWriter::g_data.lock);
  ASSERT_EQ(::fseeko(LogWriter::g_data.file, end - 6, SEEK_SET), 0);
}

TEST_F(LogWriterTest, FileIsLeftOnlyPastOneGibibyte) {
  configure_logs(false, false, false);
  ASSERT_TRUE(set_advanced_logging(2, dir));
  RK_LOG(2) << "x" << std::endl;  // the version line and banner go first
  FILE* const first = LogWriter::g_data.file;

  seek_before(off_t(1) << 30);
  RK_LOG(2) << "x" << std::endl;
  EXPECT_EQ(LogWriter::g_data.file, first);

  seek_before((off_t(1) << 30) + 1);
  RK_LOG(2) << "x" << std::endl;
  EXPECT_NE(LogWriter::g_data.file, first);
  EXPECT_EQ(LogWriter::g_data.level, 2);
  RK_LOG(4) << "in the new file" << std::endl;
  EXPECT_EQ(read_file(dir / "16.12.26-03.36-1.log"), "[E] in the new file\n");
  EXPECT_EQ(fs::file_size(dir / "16.12.26-03.36.log"), (uintmax_t(1) << 30) + 1);
}

TEST_F(LogWriterTest, FullFileKeptUntilANewOneCanBeBegun) {
  configure_logs(false, false, false);
  const fs::path logs = dir / "logs";
  fs::create_directory(logs);
  ASSERT_TRUE(set_advanced_logging(2, logs));
  RK_LOG(2) << "x" << std::endl;
  FILE* const first = LogWriter::g_data.file;
  fs::rename(logs, dir / "moved");  // the open file moves along; its folder is gone

  seek_before((off_t(1) << 30) + 1);
  RK_LOG(2) << "x" << std::endl;
  RK_LOG(4) << "still the old file" << std::endl;
  EXPECT_EQ(LogWriter::g_data.file, first);

  fs::create_directory(logs);
  RK_LOG(2) << "x" << std::endl;
  EXPECT_NE(LogWriter::g_data.file, first);
  EXPECT_EQ(names_in(logs), std::set<std::string>{"16.12.26-03.36.log"});
  // Every line up to the one that found the new folder went to the old file.
  EXPECT_EQ(fs::file_size(dir / "moved" / "16.12.26-03.36.log"),
            (uintmax_t(1) << 30) + 1 + std::string("[E] still the old file\n[I] x\n").size());
}

TEST_F(LogWriterTest, WritersPastTheLimitTogetherBeginOneFile) {
  clock.reset();
  configure_logs(false, true, true);
  ASSERT_TRUE(set_advanced_logging(2, dir));
  RK_LOG(2) << "x" << std::endl;
  seek_before((off_t(1) << 30) + 100);

  start_gate gate;
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      gate.wait();
      for (int n = 0; n < 50; ++n) RK_LOG(2) << "concurrent line " << n << std::endl;
    });
  }
  gate.open();
  for (auto& t : threads) t.join();
  set_no_logging();
  EXPECT_EQ(names_in(dir).size(), 2u);
}

// Every writer whose line took the file past the limit goes on to begin a new file, once it
// has let go of the shared lock; only the first may, and the others find the file already
// replaced. The test holds the lock shared while eight writers each write their line, so
// that all of them have crossed the limit before any can begin a file. (Where the lock makes
// readers wait behind a waiting writer, not all eight get through; the file count holds all
// the same.)
TEST_F(LogWriterTest, WritersThatAllCrossedTheLimitBeginOneFile) {
  configure_logs(false, false, false);
  ASSERT_TRUE(set_advanced_logging(2, dir));
  RK_LOG(2) << "x" << std::endl;
  seek_before((off_t(1) << 30) + 100);
  constexpr int kWriters = 8;
  const off_t line = static_cast<off_t>(std::string("[I] crossing\n").size());
  std::vector<std::thread> writers;
  {
    std::shared_lock<std::shared_mutex> hold(LogWriter::g_data.lock);
    FILE* const file = LogWriter::g_data.file;
    const off_t start = ::ftello(file);
    for (int i = 0; i < kWriters; ++i) {
      writers.emplace_back([] { RK_LOG(2) << "crossing" << std::endl; });
    }
    poll_until(std::chrono::seconds(10), std::chrono::milliseconds(1),
               [&] { return ::ftello(file) >= start + kWriters * line; });
  }
  for (auto& w : writers) w.join();
  set_no_logging();
  EXPECT_EQ(names_in(dir).size(), 2u);
}

// Logging switched off while a line begins a new file: whichever comes first, logging ends
// up off, with no file and nothing admitted (not on, with lines going to standard output).
TEST_F(LogWriterTest, NoLoggingRacingANewFileEndsOff) {
  clock.reset();
  configure_logs(false, false, false);
  std::atomic<bool> done{false};
  std::thread writer([&] {
    while (!done) RK_LOG(2) << "x" << std::endl;
  });
  bool stayed_off = true;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  for (int round = 0; stayed_off && round < 5000 && std::chrono::steady_clock::now() < deadline;
       ++round) {
    ASSERT_TRUE(set_advanced_logging(2, dir));
    // The writer waits on the lock with its next line, which then finds the file full.
    seek_before((off_t(1) << 30) + 1);
    set_no_logging();
    {
      std::shared_lock<std::shared_mutex> hold(LogWriter::g_data.lock);
      stayed_off = !log_enabled(5) && LogWriter::g_data.file == nullptr;
    }
    EXPECT_TRUE(stayed_off) << "round " << round;
    for (const auto& entry : fs::directory_iterator(dir)) fs::remove(entry.path());
  }
  done = true;
  writer.join();
}

// Lines written while another thread switches the output on and off, changes the prefixes
// and begins new files: every line reaches a file whole or not at all.
TEST_F(LogWriterTest, StressLinesWhileOutputChanges) {
  clock.reset();
  std::atomic<bool> done{false};
  std::vector<std::thread> writers;
  for (int i = 0; i < 4; ++i) {
    writers.emplace_back([&, i] {
      for (int n = 0; !done; ++n) {
        RK_LOG(2) << "writer " << i << " line " << n << " end" << std::endl;
      }
    });
  }
  for (int round = 0; round < 60; ++round) {
    ASSERT_TRUE(set_advanced_logging(0, dir));
    configure_logs(round % 2 == 0, true, round % 3 == 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    set_no_logging();
  }
  done = true;
  for (auto& t : writers) t.join();

  const std::regex whole_line(
      R"((Vorn ver\. 1\.3\.0\.3718|-{33} new day: \d{4}-\w{3}-\d{2} -{33}|)"
      R"((\[\d+\] )*(\[[\d:.]+\] )?\[I\] writer \d line \d+ end))");
  int lines = 0;
  for (const std::string& name : names_in(dir)) {
    std::ifstream in(dir / name);
    for (std::string line; std::getline(in, line); ++lines) {
      ASSERT_TRUE(std::regex_match(line, whole_line)) << name << ": " << line;
    }
  }
  EXPECT_GT(lines, 0);
}

}  // namespace
