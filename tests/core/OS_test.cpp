#include "core/OS.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>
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

// In a child, whose limits are its own: the soft limit, as set.
TEST(OS, DescriptorLimitIsTheSoftLimit) {
  const child_result result = run_in_child([](int) {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_max < 128) return 3;
    limit.rlim_cur = 100;
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) return 2;
    return Utils::OS::DescriptorLimit() == 100 ? 0 : 1;
  });
  if (exited_with(result, 3)) GTEST_SKIP() << "the hard descriptor limit is too low here";
  EXPECT_TRUE(exited_with(result, 0)) << result.status;
}

// In a child: the soft limit rises to what is wanted, or as far as the hard limit allows,
// and never falls.
TEST(OS, RaiseDescriptorLimitStopsAtTheHardLimitAndNeverLowers) {
  const child_result result = run_in_child([](int) {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_max < 300) return 3;
    limit.rlim_cur = 100;
    limit.rlim_max = 300;
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) return 2;
    if (Utils::OS::RaiseDescriptorLimit(200) != 200) return 10;
    if (Utils::OS::RaiseDescriptorLimit(150) != 200) return 11;
    if (Utils::OS::RaiseDescriptorLimit(1000) != 300) return 12;
    return Utils::OS::DescriptorLimit() == 300 ? 0 : 13;
  });
  if (exited_with(result, 3)) GTEST_SKIP() << "the hard descriptor limit is too low here";
  EXPECT_TRUE(exited_with(result, 0)) << result.status;
}

TEST(OS, OpenDescriptorsCountsWhatTheProcessHolds) {
  const int64_t before = Utils::OS::OpenDescriptors();
  ASSERT_GE(before, 3);
  const int fd = ::dup(0);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(before + 1, Utils::OS::OpenDescriptors());
  ::close(fd);
  EXPECT_EQ(before, Utils::OS::OpenDescriptors());
}

}  // namespace
