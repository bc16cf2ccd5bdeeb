/*
 * Decodes a migrate request, whose name varies in place and length and is copied only after its
 * length and end are checked, and builds the fixed-size reply.
 */
#include "session/migrate_request.h"

#include <cstring>

#include "core/byte_order.h"
#include "session/SessionReply.h"

migrate_request::status migrate_request::read(const CBuffer* buf, migrate_request& out) {
  const uint8_t* p = SessionMessage::received(buf, kSize);
  if (!p) return too_short;
  out.value = byte_order::load_le32(p + 12);
  out.flag = p[16] != 0;
  out.value2 = static_cast<int32_t>(byte_order::load_le32(p + 17));
  out.value3 = p[21];
  const uint32_t length = byte_order::load_le16(p + 22);
  const uint32_t block = p[24];
  out.ssrc = byte_order::load_le32(p + 25);
  // The other fields are already set here, so the caller can use the new SSRC even when the name
  // is refused.
  if (length >= kMaxName) return name_refused;
  // With k = 4 and n = 10, 25 + 4 + 10 = 39 bytes must have arrived.
  if (!SessionMessage::received(buf, uint64_t{25} + block + length)) return name_outside;
  const char* name = reinterpret_cast<const char*>(p + 25 + block);
  // A NUL would cut the name short wherever it is used as a path.
  if (std::memchr(name, 0, length)) return name_refused;
  out.name.assign(name, length);
  return ok;
}

bool migrate_request::write_reply(CBuffer* buf, uint32_t result, uint32_t reply_value,
                                  int32_t value2, uint8_t value3) {
  uint8_t* p = SessionMessage::prepare(buf, kReplySize);
  if (!p) return false;
  SessionReply::make(V2_MIGRATE_REQUEST, result, kReplySize).write(p);
  byte_order::store_le32(p + 16, reply_value);
  byte_order::store_le32(p + 20, static_cast<uint32_t>(value2));
  p[24] = value3;
  return true;
}
