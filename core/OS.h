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
  // Raises the limit in force (the soft limit) to `wanted`, or to the hard limit when that is
  // lower; never lowers it. Returns the limit in force afterwards, as DescriptorLimit.
  static int64_t RaiseDescriptorLimit(int64_t wanted);
  // The descriptors this process has open; -1 when they cannot be counted.
  static int64_t OpenDescriptors();
};

}  // namespace Utils

#endif
