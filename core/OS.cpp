#include "core/OS.h"

#include <unistd.h>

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

}  // namespace Utils
