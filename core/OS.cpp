#include "core/OS.h"

#include <unistd.h>

namespace Utils {

std::string OS::HostName() {
  // One byte more than the 64 the kernel allows, so a full-length name still ends.
  char name[65] = {};
  if (gethostname(name, sizeof(name) - 1) != 0) return std::string();
  return std::string(name);
}

}  // namespace Utils
