#include "core/OS.h"

#include <sys/resource.h>
#include <unistd.h>

#include <limits>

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

}  // namespace Utils
