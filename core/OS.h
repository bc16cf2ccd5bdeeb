#ifndef RELAYKEEPER_CORE_OS_H
#define RELAYKEEPER_CORE_OS_H

#include <string>

namespace Utils {

class OS {
 public:
  // The system host name, or the empty text when it cannot be read.
  static std::string HostName();
};

}  // namespace Utils

#endif
