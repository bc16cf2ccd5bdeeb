#include "core/daemonize.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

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

[[noreturn]] void send_probe(int fd) {
  probe p{};
  p.pid = getpid();
  p.ppid = getppid();
  p.sid = getsid(0);
  p.mask = umask(0);
  p.streams_on_null = leads_to_dev_null(0) && leads_to_dev_null(1) && leads_to_dev_null(2);
  if (!getcwd(p.cwd, sizeof p.cwd)) p.cwd[0] = 0;
  (void)!write(fd, &p, sizeof p);
  _exit(0);
}

// Reads the probe; false when none came within a few seconds.
bool receive_probe(int fd, probe& p) {
  pollfd wait_for{fd, POLLIN, 0};
  return poll(&wait_for, 1, 10000) == 1 && read(fd, &p, sizeof p) == sizeof p;
}

std::string current_dir() {
  char cwd[512];
  return getcwd(cwd, sizeof cwd) ? cwd : "";
}

// daemonize() ends its caller, so it runs in a child of the test. The detached process
// reports and exits at once: nothing outlives the test.
TEST(daemonize, DetachesIntoItsOwnSessionWithAPrivateMask) {
  int channel[2];
  ASSERT_EQ(pipe(channel), 0);
  std::fflush(nullptr);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(channel[0]);
    daemonize();
    send_probe(channel[1]);  // only the detached process gets here
  }
  close(channel[1]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the caller exits with 0";

  probe detached;
  ASSERT_TRUE(receive_probe(channel[0], detached));
  close(channel[0]);
  EXPECT_NE(detached.pid, child);
  EXPECT_EQ(detached.sid, detached.pid);
  EXPECT_EQ(detached.mask, 027u);
  EXPECT_TRUE(detached.streams_on_null);
  EXPECT_EQ(std::string(detached.cwd), current_dir());
}

// An orphan of the test is adopted by init, and so finds its parent is process 1.
TEST(daemonize, UnderInitReturnsWithoutForking) {
  int channel[2];
  ASSERT_EQ(pipe(channel), 0);
  std::fflush(nullptr);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(channel[0]);
    const pid_t parent = getpid();
    if (fork() != 0) _exit(0);
    for (int i = 0; i < 5000 && getppid() == parent; ++i) usleep(1000);
    umask(022);
    const pid_t sid = getsid(0);
    if (getppid() == 1) {
      daemonize();
      if (getsid(0) != sid) _exit(1);  // no probe: the test fails on its absence
    }
    send_probe(channel[1]);
  }
  close(channel[1]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);

  probe orphan;
  ASSERT_TRUE(receive_probe(channel[0], orphan));
  close(channel[0]);
  if (orphan.ppid != 1) GTEST_SKIP() << "orphans are adopted by process " << orphan.ppid;
  EXPECT_EQ(orphan.mask, 022u);
  EXPECT_FALSE(orphan.streams_on_null);
}

}  // namespace
