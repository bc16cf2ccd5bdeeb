/*
 * Decodes a receiver's keep-alive and builds its reply, touching the fixed offsets only after
 * SessionMessage has handed back a non-null pointer for the size needed.
 */
#include "session/keep_alive.h"

#include "core/CBuffer.h"
#include "core/byte_order.h"
#include "session/SessionReply.h"

bool keep_alive::read(const CBuffer* buf, keep_alive& out) {
  const uint8_t* p = SessionMessage::received(buf, kSize);
  if (!p) return false;
  out.header = SessionMessage::read(p);
  out.net = NetRecvStats::read(p + 12);
  out.arq = ArqRecvStats::read(p + 52);
  out.echo = byte_order::load_le32(p + 84);
  out.value = byte_order::load_le16(p + 88);
  // Both the length field and the bytes received must reach 91; otherwise -1 keeps a missing byte
  // apart from a flow byte of 0.
  out.flow = out.header.length >= kSizeWithFlow && SessionMessage::received(buf, kSizeWithFlow)
                 ? p[90]
                 : -1;
  return true;
}

bool keep_alive::write_reply(CBuffer* buf, bool long_reply, const NetSendStats& net,
                             const ArqSendStats& arq, uint32_t echo) {
  const uint32_t length = long_reply ? kLongReplySize : kReplySize;
  uint8_t* p = SessionMessage::prepare(buf, length);
  if (!p) return false;
  SessionReply::make(V2_KEEP_ALIVE, V2_RESULT_OK, length).write(p);
  net.write(p + 16);
  arq.write(p + 36);
  byte_order::store_le32(p + 56, echo);
  return true;
}
