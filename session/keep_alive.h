#ifndef RELAYKEEPER_SESSION_KEEP_ALIVE_H
#define RELAYKEEPER_SESSION_KEEP_ALIVE_H

#include <cstdint>

#include "qos/ArqSendStats.h"
#include "qos/NetSendStats.h"
#include "session/ArqRecvStats.h"
#include "session/NetRecvStats.h"
#include "session/SessionMessage.h"

class CBuffer;

// V2_KEEP_ALIVE from the receiver (message offsets):
//   0 SessionMessage, 12 NetRecvStats, 52 ArqRecvStats, 84 a word the reply returns,
//   88 a 16-bit value not interpreted, 90 the flow-control byte when the length field is 91.
// Its reply: 0 SessionReply (result 0), 16 NetSendStats, 36 ArqSendStats, 56 the returned
// word, zeros up to 63 bytes, or up to 1304 for a long reply.
struct keep_alive {
  static constexpr unsigned kSize = 90;
  static constexpr unsigned kSizeWithFlow = 91;
  static constexpr unsigned kReplySize = 63;
  static constexpr unsigned kLongReplySize = 1304;

  SessionMessage header;
  NetRecvStats net;
  ArqRecvStats arq;
  uint32_t echo = 0;
  uint16_t value = 0;
  int flow = -1;  // 0-255, or -1 when the length field is below 91 or the byte did not arrive

  // The keep-alive in buf; false when fewer than 90 message bytes arrived.
  static bool read(const CBuffer* buf, keep_alive& out);
  // Makes buf the reply datagram, every byte not named above zero; false when buf is too
  // small for it.
  static bool write_reply(CBuffer* buf, bool long_reply, const NetSendStats& net,
                          const ArqSendStats& arq, uint32_t echo);
};

#endif
