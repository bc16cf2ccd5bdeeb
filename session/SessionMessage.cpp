/*
 * Converts the message header and finds or prepares its place in a datagram buffer.
 */
#include "session/SessionMessage.h"

#include <cstring>

#include "core/CBuffer.h"
#include "core/byte_order.h"

SessionMessage SessionMessage::read(const uint8_t* p) {
  SessionMessage m;
  m.protocol_id = byte_order::load_le32(p);
  m.length = byte_order::load_le32(p + 4);
  m.message_id = byte_order::load_le32(p + 8);
  return m;
}

void SessionMessage::write(uint8_t* p) const {
  byte_order::store_le32(p, protocol_id);
  byte_order::store_le32(p + 4, length);
  byte_order::store_le32(p + 8, message_id);
}

const uint8_t* SessionMessage::received(const CBuffer* buf, uint64_t size) {
  if (!buf || uint64_t{buf->length} < uint64_t{kOffset} + size) return nullptr;
  return buf->begin() + kOffset;
}

uint8_t* SessionMessage::prepare(CBuffer* buf, uint32_t length) {
  const uint64_t datagram = uint64_t{kOffset} + length;
  // The buffer's offset uses up capacity too: a 16-byte message needs 28 bytes free after it.
  // Nothing is modified when this check fails.
  if (!buf || uint64_t{buf->offset} + datagram > buf->capacity) return nullptr;
  std::memset(buf->begin(), 0, static_cast<std::size_t>(datagram));
  // The length counts the 12 bytes before the message as well, which stay zero here.
  buf->length = static_cast<uint32_t>(datagram);
  return buf->begin() + kOffset;
}
