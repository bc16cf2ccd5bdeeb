#ifndef RELAYKEEPER_QOS_NETSENDSTATS_H
#define RELAYKEEPER_QOS_NETSENDSTATS_H

#include <cstdint>

// Send statistics of a session, carried in keep-alive replies as five little-endian words.
struct NetSendStats {
  static constexpr unsigned kWireSize = 20;

  uint32_t packets = 0;      // handed to the sink since the sender was made or cleared
  uint32_t bitrate = 0;      // bit/s over the last statistics interval
  uint32_t packet_rate = 0;  // packets/s over the last statistics interval
  uint32_t reserved = 0;
  uint32_t kbytes = 0;  // bytes since the last start, in thousands; always current

  // `p` holds kWireSize bytes; the caller has checked that they were received.
  static NetSendStats read(const uint8_t* p);
  void write(uint8_t* p) const;
};

bool operator==(const NetSendStats& a, const NetSendStats& b);
inline bool operator!=(const NetSendStats& a, const NetSendStats& b) { return !(a == b); }

#endif
