#ifndef RELAYKEEPER_SESSION_ARQRECVSTATS_H
#define RELAYKEEPER_SESSION_ARQRECVSTATS_H

#include <cstdint>

// The receiver's retransmission statistics, eight little-endian words in every keep-alive.
struct ArqRecvStats {
  static constexpr unsigned kWireSize = 32;

  uint32_t dropped = 0;
  uint32_t word1 = 0;  // words 1 to 5 are not interpreted
  uint32_t word2 = 0;
  uint32_t word3 = 0;
  uint32_t word4 = 0;
  uint32_t word5 = 0;
  uint32_t recovered = 0;
  uint32_t duplicate = 0;

  // `p` holds kWireSize bytes; the caller has checked that they were received.
  static ArqRecvStats read(const uint8_t* p);
  void write(uint8_t* p) const;
};

bool operator==(const ArqRecvStats& a, const ArqRecvStats& b);
inline bool operator!=(const ArqRecvStats& a, const ArqRecvStats& b) { return !(a == b); }

#endif
