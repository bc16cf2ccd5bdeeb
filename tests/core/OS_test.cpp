#include "core/OS.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

TEST(OS, HostNameIsTheSystemNodeName) {
  utsname names;
  ASSERT_EQ(uname(&names), 0);
  EXPECT_EQ(Utils::OS::HostName(), names.nodename);
}

// Runs HostName() in a child with a host name of its own (a private UTS namespace); the
// answer comes back over a pipe. False when no namespace may be made here.
bool host_name_as(const std::string& name, std::string& seen) {
  int channel[2];
  if (pipe(channel) != 0) return false;
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    close(channel[0]);
    const bool own_name = (unshare(CLONE_NEWUTS) == 0 ||
                           unshare(CLONE_NEWUSER | CLONE_NEWUTS) == 0) &&
                          sethostname(name.data(), name.size()) == 0;
    if (own_name) {
      const std::string host = Utils::OS::HostName();
      (void)!write(channel[1], host.data(), host.size());
    }
    _exit(own_name ? 0 : 1);
  }
  close(channel[1]);
  int status = 0;
  waitpid(child, &status, 0);
  char text[256];
  const ssize_t n = read(channel[0], text, sizeof text);
  close(channel[0]);
  seen.assign(text, n > 0 ? n : 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(OS, HostNameOfTheLongestLength) {
  for (const std::string& name : {std::string(64, 'h'), std::string(63, 'g'), std::string("a")}) {
    std::string seen;
    if (!host_name_as(name, seen)) GTEST_SKIP() << "cannot set a host name here";
    EXPECT_EQ(seen, name);
  }
}

}  // namespace
