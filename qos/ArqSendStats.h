#ifndef RELAYKEEPER_QOS_ARQSENDSTATS_H
#define RELAYKEEPER_QOS_ARQSENDSTATS_H

#include <cstdint>

// Retransmission statistics of a session, carried next to NetSendStats as five
// little-endian words.
struct ArqSendStats {
  static constexpr unsigned kWireSize = 20;

  uint32_t retransmitted = 0;  // packets re-sent from the store
  uint32_t missing = 0;        // requested numbers the store held nothing for
  uint32_t max_burst = 0;      // longest run of consecutive numbers in the requests
  uint32_t reserved = 0;
  uint32_t expired = 0;  // requested packets older than the latency window

  // `p` holds kWireSize bytes; the caller has checked that they were received.
  static ArqSendStats read(const uint8_t* p);
  void write(uint8_t* p) const;
};

bool operator==(const ArqSendStats& a, const ArqSendStats& b);
inline bool operator!=(const ArqSendStats& a, const ArqSendStats& b) { return !(a == b); }

#endif
