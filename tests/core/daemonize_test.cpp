#include "core/daemonize.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "core/LogWriter.h"
#include "support/child_process.h"
#include "support/poll_until.h"

namespace {

// What a process finds out about itself, sent to the test over a pipe.
struct probe {
  pid_t pid;
  pid_t ppid;
  pid_t sid;
  mode_t mask;
  bool streams_on_null;
  char cwd[512];
};

bool leads_to_dev_null(int fd) {
  struct stat null_dev, stream;
  return stat("/dev/null", &null_dev) == 0 && fstat(fd, &stream) == 0 &&
         S_ISCHR(stream.st_mode) && stream.st_rdev == null_dev.st_rdev;
}

int send_probe(int channel) {
  probe p{};
  p.pid = getpid();
  p.ppid = getppid();
  p.sid = getsid(0);
  p.mask = umask(0);
  p.streams_on_null = leads_to_dev_null(0) && leads_to_dev_null(1) && leads_to_dev_null(2);
  if (!getcwd(p.cwd, sizeof p.cwd)) p.cwd[0] = 0;
  return write(channel, &p, sizeof p) == sizeof p ? 0 : 1;
}

bool read_probe(const child_result& result, probe& p) {
  if (result.output.size() != sizeof p) return false;
  std::memcpy(&p, result.output.data(), sizeof p);
  return true;
}

std::string current_dir() {
  char cwd[512];
  return getcwd(cwd, sizeof cwd) ? cwd : "";
}

// daemonize() ends its caller, so it runs in a child of the test. The detached process
// reports and exits at once: nothing outlives the test.
TEST(daemonize, DetachesIntoItsOwnSessionWithAPrivateMask) {
  const child_result result = run_in_child([](int channel) {
    daemonize();
    const int status = send_probe(channel);  // only the detached process gets here
    daemon_started();
    return status;
  });
  EXPECT_TRUE(exited_with(result, 0)) << "the caller exits with 0 once the server started";

  probe detached;
  ASSERT_TRUE(read_probe(result, detached));
  EXPECT_NE(detached.ppid, getpid());
  EXPECT_EQ(detached.sid, detached.pid);
  EXPECT_EQ(detached.mask, 027u);
  EXPECT_TRUE(detached.streams_on_null);
  EXPECT_EQ(std::string(detached.cwd), current_dir());
}

// Lines logged before the detach may still sit in the log file's stdio buffer; the parent's
// exit must not write them out a second time beside the detached process's own copy.
TEST(daemonize, LinesLoggedBeforeDetachingReachTheFileOnce) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("rk-daemonize-" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const child_result result = run_in_child([&dir](int channel) {
    configure_logs(false, false, false);
    if (!set_advanced_logging(2, dir)) return 1;
    RK_LOG(2) << "before detaching" << std::endl;  // below error level: left in the buffer
    daemonize();
    daemon_started();
    set_no_logging();  // the detached process writes out its buffer and closes the file
    return write(channel, "x", 1) == 1 ? 0 : 1;
  });
  ASSERT_EQ(result.output, "x");

  std::string text;
  for (const auto& entry : fs::directory_iterator(dir)) {
    std::ifstream in(entry.path());
    text.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  fs::remove_all(dir);
  const std::string line = "[I] before detaching\n";
  const std::size_t first = text.find(line);
  EXPECT_NE(first, std::string::npos) << text;
  EXPECT_EQ(text.find(line, first + 1), std::string::npos) << text;
}

// The caller waits for the detached process to know whether it can serve, and so can tell
// a start script: the reason on its standard error and status 1, also when the detached
// process ends without a word (it crashed, say).
TEST(daemonize, CallerExitsWithTheStartFailure) {
  const struct {
    const char* name;
    bool reports;
    std::string says;
  } cases[] = {
      {"reported", true, "relaykeeper: cannot serve: port 2077 taken\n"},
      {"ended without a word", false, "the server ended while it was starting\n"},
  };
  for (const auto& c : cases) {
    const child_result result = run_in_child([&](int channel) {
      dup2(channel, 2);  // the caller's standard error; the detached process's is /dev/null
      daemonize();
      if (c.reports) daemon_failed("relaykeeper: cannot serve: port 2077 taken");
      return 1;
    });
    EXPECT_TRUE(exited_with(result, 1)) << c.name << ": " << result.status;
    EXPECT_EQ(c.says, result.output) << c.name;
  }
}

// An orphan of the test is adopted by init, and so finds its parent is process 1.
TEST(daemonize, UnderInitReturnsWithoutForking) {
  const child_result result = run_in_child([](int channel) {
    const pid_t parent = getpid();
    if (fork() != 0) return 0;
    poll_until(std::chrono::seconds(5), std::chrono::milliseconds(1),
               [parent] { return getppid() != parent; });
    umask(022);
    const pid_t sid = getsid(0);
    if (getppid() == 1) {
      daemonize();
      if (getsid(0) != sid) return 1;  // a detached copy: no probe, and the test fails
    }
    return send_probe(channel);
  });

  probe orphan;
  ASSERT_TRUE(read_probe(result, orphan));
  if (orphan.ppid != 1) GTEST_SKIP() << "orphans are adopted by process " << orphan.ppid;
  EXPECT_EQ(orphan.mask, 022u);
  EXPECT_FALSE(orphan.streams_on_null);
}

}  // namespace
