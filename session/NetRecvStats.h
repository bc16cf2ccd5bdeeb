#ifndef RELAYKEEPER_SESSION_NETRECVSTATS_H
#define RELAYKEEPER_SESSION_NETRECVSTATS_H

#include <cstdint>

// The receiver's network statistics, ten little-endian words in every keep-alive.
struct NetRecvStats {
  static constexpr unsigned kWireSize = 40;

  uint32_t word0 = 0;  // not interpreted
  uint32_t dropped = 0;
  uint32_t duplicates = 0;
  uint32_t packets = 0;      // packets received
  uint32_t packet_rate = 0;  // packets per second
  uint32_t jitter = 0;
  uint32_t bitrate = 0;
  uint32_t word7 = 0;  // not interpreted
  uint32_t burst_loss = 0;
  uint32_t word9 = 0;  // not interpreted

  // `p` holds kWireSize bytes; the caller has checked that they were received.
  static NetRecvStats read(const uint8_t* p);
  void write(uint8_t* p) const;
};

bool operator==(const NetRecvStats& a, const NetRecvStats& b);
inline bool operator!=(const NetRecvStats& a, const NetRecvStats& b) { return !(a == b); }

#endif
