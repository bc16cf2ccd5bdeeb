#ifndef RELAYKEEPER_SESSION_SESSIONMESSAGE_H
#define RELAYKEEPER_SESSION_SESSIONMESSAGE_H

#include <cstdint>

#include "session/session_ids.h"

class CBuffer;

// The 12 bytes every session message starts with, at byte 12 of the datagram (right after
// the RtpHeader). Held in host order; read and write convert from and to the little-endian
// wire form, so every field is converted exactly once and the buffer is never converted in
// place.
struct SessionMessage {
  static constexpr unsigned kWireSize = 12;
  // Where a session message starts in its datagram.
  static constexpr unsigned kOffset = 12;

  uint32_t protocol_id = V2_PROTOCOL_ID;
  uint32_t length = 0;  // bytes of the session message, this header included
  uint32_t message_id = 0;

  static SessionMessage make(uint32_t message_id, uint32_t length) {
    SessionMessage m;
    m.length = length;
    m.message_id = message_id;
    return m;
  }

  // `p` holds kWireSize bytes; the caller has checked that they were received.
  static SessionMessage read(const uint8_t* p);
  void write(uint8_t* p) const;

  // Whether the request front serves a request of this protocol id: ...1E and ...1F.
  static bool accepted(uint32_t protocol_id) {
    return static_cast<uint32_t>(protocol_id + 0x40B5EEE2u) < 2;
  }

  // The session message of the datagram in buf, or null when fewer than `size` message
  // bytes were received (compared in 64 bits, so no size wraps).
  static const uint8_t* received(const CBuffer* buf, uint64_t size);

  // Makes buf an outgoing datagram of a `length`-byte session message: its valid bytes
  // become 12 + length zero bytes, so nothing of a buffer's earlier use goes out. Returns
  // the message's first byte, or null when the buffer is too small.
  static uint8_t* prepare(CBuffer* buf, uint32_t length);
};

#endif
