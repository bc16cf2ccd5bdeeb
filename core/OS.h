#ifndef RELAYKEEPER_CORE_OS_H
#define RELAYKEEPER_CORE_OS_H

#include <cstdint>
#include <string>

namespace Utils {

class OS {
 public:
  // The system host name, or the empty text when it cannot be read.
  static std::string HostName();
  // The limit on open descriptors in force (ulimit -n), -1 when it cannot be read.
  static int64_t DescriptorLimit();
};

}  // namespace Utils

#endif
