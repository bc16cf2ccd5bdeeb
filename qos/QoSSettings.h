#ifndef RELAYKEEPER_QOS_QOSSETTINGS_H
#define RELAYKEEPER_QOS_QOSSETTINGS_H

#include <cstdint>

// The QoS parameters of one session. On the wire (in the download request) they are a
// 13-byte record with little-endian numbers; read and write convert from and to it.
struct QoSSettings {
  static constexpr unsigned kWireSize = 13;

  uint32_t max_latency = 0;  // latency window in ms: sizes and bounds the retransmission store
  uint32_t rtt = 0;          // round trip in ms; the stores wait half of it between re-sends
  uint32_t jitter = 0;       // ms
  uint8_t extra = 0;         // carried along, not interpreted

  // `p` holds kWireSize bytes; the caller has checked that they were received.
  static QoSSettings read(const uint8_t* p);
  void write(uint8_t* p) const;
};

bool operator==(const QoSSettings& a, const QoSSettings& b);
inline bool operator!=(const QoSSettings& a, const QoSSettings& b) { return !(a == b); }

#endif
