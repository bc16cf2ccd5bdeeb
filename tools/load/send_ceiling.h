#ifndef RELAYKEEPER_TOOLS_LOAD_SEND_CEILING_H
#define RELAYKEEPER_TOOLS_LOAD_SEND_CEILING_H

#include <cstdint>

// The bare send ceiling the server's figures are measured against: one thread sends
// datagrams of the size the server sends to a loopback socket as fast as it can, while a
// second thread empties that socket; the sender's own CPU time (user and kernel) is what it
// cost, and the payload part of every datagram that arrived is what it delivered, counted
// as the stream figures count the server's.
//
// Owner: the caller. run() starts and joins both threads; nothing is shared but the socket,
// a stop flag and the receiver's count.
namespace rk_tools {

struct send_ceiling_result {
  uint64_t datagrams = 0;          // sent
  uint64_t delivered = 0;          // of them, received
  uint64_t payload_bytes = 0;      // delivered x the payload of a datagram
  double seconds = 0;              // wall time of the sending
  double cpu_seconds = 0;          // the sending thread's
  double cpu_per_gigabit() const;  // CPU seconds per gigabit of payload delivered
  double us_per_datagram() const;  // CPU microseconds per datagram delivered
};

class send_ceiling {
 public:
  // A streaming packet of the server: 1316 bytes of payload behind its 30-byte header.
  static constexpr uint32_t kDatagramSize = 1346;
  static constexpr uint32_t kPayloadSize = 1316;
  // false (with errno set) when the sockets cannot be set up.
  static bool run(double seconds, uint32_t datagram_size, uint32_t payload_size,
                  send_ceiling_result& out);
};

}  // namespace rk_tools

#endif
