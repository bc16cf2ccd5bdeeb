#ifndef RELAYKEEPER_SESSION_SESSIONREPLY_H
#define RELAYKEEPER_SESSION_SESSIONREPLY_H

#include <cstdint>

#include "session/SessionMessage.h"

class CBuffer;

// A reply: the SessionMessage of the request's id followed by a result code (v2Result).
// A reply that carries nothing more is 16 bytes, a 28-byte datagram.
struct SessionReply {
  static constexpr unsigned kWireSize = 16;

  SessionMessage header;
  uint32_t result = V2_RESULT_OK;

  static SessionReply make(uint32_t message_id, uint32_t result, uint32_t length = kWireSize) {
    SessionReply r;
    r.header = SessionMessage::make(message_id, length);
    r.result = result;
    return r;
  }

  // `p` holds kWireSize bytes; the caller has checked that they were received.
  static SessionReply read(const uint8_t* p);
  void write(uint8_t* p) const;

  // Fills buf with the 28-byte datagram of a reply that carries nothing more (the header
  // bytes zero, left to the channel or acceptor). false when buf is too small.
  static bool write_short(CBuffer* buf, uint32_t message_id, uint32_t result);
};

#endif
