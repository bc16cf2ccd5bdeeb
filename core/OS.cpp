#include "core/OS.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <limits>
#include <system_error>

namespace Utils {

std::string OS::HostName() {
  // Room for the longest name the kernel allows (64) and its terminating zero: a shorter
  // length makes gethostname refuse a 64-character name. The last byte stays zero even where
  // a C library cuts a name without ending it.
  char name[65] = {};
  if (gethostname(name, sizeof(name)) != 0) return std::string();
  name[sizeof(name) - 1] = '\0';
  return std::string(name);
}

int64_t OS::DescriptorLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return -1;
  if (limit.rlim_cur == RLIM_INFINITY) return std::numeric_limits<int64_t>::max();
  return static_cast<int64_t>(limit.rlim_cur);
}

int64_t OS::RaiseDescriptorLimit(int64_t wanted) {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return -1;
  const rlim_t target = limit.rlim_max == RLIM_INFINITY
                            ? static_cast<rlim_t>(wanted)
                            : std::min(limit.rlim_max, static_cast<rlim_t>(wanted));
  if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < target) {
    limit.rlim_cur = target;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
  return DescriptorLimit();
}

int64_t OS::OpenDescriptors() {
  std::error_code error;
  std::filesystem::directory_iterator entries("/proc/self/fd", error);
  if (error) return -1;
  int64_t open = 0;
  for (; entries != std::filesystem::directory_iterator(); entries.increment(error)) {
    if (error) return -1;
    ++open;
  }
  // Less the one the listing itself holds.
  return open - 1;
}

}  // namespace Utils
