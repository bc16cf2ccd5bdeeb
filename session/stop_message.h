#ifndef RELAYKEEPER_SESSION_STOP_MESSAGE_H
#define RELAYKEEPER_SESSION_STOP_MESSAGE_H

#include <cstdint>

class CBuffer;

// V2_STOP, either direction: the SessionMessage and one reason byte at offset 12; no reply.
struct stop_message {
  static constexpr unsigned kSize = 13;

  // Makes buf the 25-byte datagram of a stop with this reason; false when buf is too small.
  static bool write(CBuffer* buf, uint8_t reason);
  // The reason byte of a received stop, or -1 when it did not arrive.
  static int reason(const CBuffer* buf);
  // The sink's stop-reason word for a received reason byte (or -1): 0 gives 13, 1 gives 8,
  // 2 gives 9, anything else 1.
  static int32_t sink_reason(int reason);
};

#endif
