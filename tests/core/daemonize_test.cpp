#include "core/daemonize.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "child_process.h"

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
    return send_probe(channel);  // only the detached process gets here
  });
  EXPECT_TRUE(exited_with(result, 0)) << "the caller exits with 0";

  probe detached;
  ASSERT_TRUE(read_probe(result, detached));
  EXPECT_NE(detached.ppid, getpid());
  EXPECT_EQ(detached.sid, detached.pid);
  EXPECT_EQ(detached.mask, 027u);
  EXPECT_TRUE(detached.streams_on_null);
  EXPECT_EQ(std::string(detached.cwd), current_dir());
}

// An orphan of the test is adopted by init, and so finds its parent is process 1.
TEST(daemonize, UnderInitReturnsWithoutForking) {
  const child_result result = run_in_child([](int channel) {
    const pid_t parent = getpid();
    if (fork() != 0) return 0;
    for (int i = 0; i < 5000 && getppid() == parent; ++i) usleep(1000);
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
