#ifndef RELAYKEEPER_SESSION_QOS_UPDATE_H
#define RELAYKEEPER_SESSION_QOS_UPDATE_H

#include <cstdint>

class CBuffer;

// V2_UPDATE_QOS from the receiver, 48 bytes: the SessionMessage, seven words not
// interpreted, at 40 the round trip in ms (the session's rtt becomes twice it), at 44 the
// session's new max_latency in ms. The reply is a plain SessionReply.
struct qos_update {
  static constexpr unsigned kSize = 48;

  uint32_t round_trip = 0;
  uint32_t max_latency = 0;

  // false when fewer than 48 message bytes arrived.
  static bool read(const CBuffer* buf, qos_update& out);
};

#endif
