/*
 * Reads the two words used from a QoS update, leaving out unchanged if the message is short.
 */
#include "session/qos_update.h"

#include "core/byte_order.h"
#include "session/SessionMessage.h"

bool qos_update::read(const CBuffer* buf, qos_update& out) {
  const uint8_t* p = SessionMessage::received(buf, kSize);
  if (!p) return false;
  out.round_trip = byte_order::load_le32(p + 40);
  out.max_latency = byte_order::load_le32(p + 44);
  return true;
}
