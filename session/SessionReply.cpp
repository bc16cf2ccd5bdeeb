/*
 * Lays a result code behind the session header, at byte 12 of the message.
 */
#include "session/SessionReply.h"

#include "core/byte_order.h"

SessionReply SessionReply::read(const uint8_t* p) {
  SessionReply r;
  r.header = SessionMessage::read(p);
  r.result = byte_order::load_le32(p + 12);
  return r;
}

void SessionReply::write(uint8_t* p) const {
  header.write(p);
  byte_order::store_le32(p + 12, result);
}

bool SessionReply::write_short(CBuffer* buf, uint32_t message_id, uint32_t result) {
  // prepare has already zeroed and sized the datagram, so only the 16 message bytes are left to
  // fill.
  uint8_t* p = SessionMessage::prepare(buf, kWireSize);
  if (!p) return false;
  make(message_id, result).write(p);
  return true;
}
