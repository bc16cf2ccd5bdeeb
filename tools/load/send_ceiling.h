#ifndef RELAYKEEPER_TOOLS_LOAD_SEND_CEILING_H
#define RELAYKEEPER_TOOLS_LOAD_SEND_CEILING_H

#include <cstdint>

// The bare send ceiling the server's figures are measured against: one thread sends
// 1452-byte datagrams to a loopback socket as fast as it can, while a second thread empties
// that socket, and the sender's own CPU time (user and kernel) is what it cost.
//
// Owner: the caller. run() starts and joins both threads; nothing is shared but the socket
// and a stop flag.
namespace rk_tools {

struct send_ceiling_result {
  uint64_t datagrams = 0;
  uint64_t bytes = 0;
  double seconds = 0;      // wall time of the sending
  double cpu_seconds = 0;  // the sending thread's
  double cpu_per_gigabit() const;
};

class send_ceiling {
 public:
  static constexpr uint32_t kDatagramSize = 1452;
  // false (with errno set) when the sockets cannot be set up.
  static bool run(double seconds, send_ceiling_result& out);
};

}  // namespace rk_tools

#endif
