#include "core/OS.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <string>

#include "support/child_process.h"

namespace {

TEST(OS, HostNameIsTheSystemNodeName) {
  utsname names;
  ASSERT_EQ(uname(&names), 0);
  EXPECT_EQ(Utils::OS::HostName(), names.nodename);
}

// Runs HostName() in a child that has a host name of its own (a private UTS namespace);
// false when no such namespace may be made here.
bool host_name_as(const std::string& name, std::string& seen) {
  const child_result result = run_in_child([&name](int channel) {
    if ((unshare(CLONE_NEWUTS) != 0 && unshare(CLONE_NEWUSER | CLONE_NEWUTS) != 0) ||
        sethostname(name.data(), name.size()) != 0) {
      return 1;
    }
    const std::string host = Utils::OS::HostName();
    return write(channel, host.data(), host.size()) == ssize_t(host.size()) ? 0 : 1;
  });
  seen = result.output;
  return exited_with(result, 0);
}

TEST(OS, HostNameOfTheLongestLength) {
  for (const std::string& name : {std::string(64, 'h'), std::string(63, 'g'), std::string("a")}) {
    std::string seen;
    if (!host_name_as(name, seen)) GTEST_SKIP() << "cannot set a host name here";
    EXPECT_EQ(seen, name);
  }
}

}  // namespace
