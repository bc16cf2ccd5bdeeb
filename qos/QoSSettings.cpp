/*
 * Reads, writes and compares the QoS settings, whose wire form is 13 bytes: three little-endian
 * words, then a single byte.
 */
#include "qos/QoSSettings.h"

#include "core/byte_order.h"

// `p` must hold all 13 bytes; the length is the caller's to check.
QoSSettings QoSSettings::read(const uint8_t* p) {
  QoSSettings s;
  s.max_latency = byte_order::load_le32(p);
  s.rtt = byte_order::load_le32(p + 4);
  s.jitter = byte_order::load_le32(p + 8);
  s.extra = p[12];
  return s;
}

void QoSSettings::write(uint8_t* p) const {
  byte_order::store_le32(p, max_latency);
  byte_order::store_le32(p + 4, rtt);
  byte_order::store_le32(p + 8, jitter);
  p[12] = extra;
}

bool operator==(const QoSSettings& a, const QoSSettings& b) {
  return a.max_latency == b.max_latency && a.rtt == b.rtt && a.jitter == b.jitter &&
         a.extra == b.extra;
}
