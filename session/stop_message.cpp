/*
 * Writes and reads the reason byte that follows the SessionMessage, and maps a received reason to
 * the sink's own code.
 */
#include "session/stop_message.h"

#include "session/SessionMessage.h"

bool stop_message::write(CBuffer* buf, uint8_t reason) {
  uint8_t* p = SessionMessage::prepare(buf, kSize);
  if (!p) return false;
  SessionMessage::make(V2_STOP, kSize).write(p);
  p[12] = reason;
  return true;
}

int stop_message::reason(const CBuffer* buf) {
  const uint8_t* p = SessionMessage::received(buf, kSize);
  // -1 lies outside a byte's range, so no received reason can equal it.
  return p ? p[12] : -1;
}

int32_t stop_message::sink_reason(int reason) {
  switch (reason) {
    case 0:
      return 13;
    case 1:
      return 8;
    case 2:
      return 9;
    default:
      return 1;
  }
}
