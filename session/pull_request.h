#ifndef RELAYKEEPER_SESSION_PULL_REQUEST_H
#define RELAYKEEPER_SESSION_PULL_REQUEST_H

#include <cstdint>

#include "core/vorn_guid.h"

class CBuffer;

// A receiver's V2_PULL_SOURCE (id 101), decoded. Offsets count from the session message;
// numbers are little-endian. The fixed part is 249 bytes:
//
//   16 half the round trip (ms)   24 node id (128)   152 session id (32)
//   184 stream id (64): a live channel's name, or a file's path   248 peer type
//
// then optional fields, each read only when the message's length field reaches its end,
// else its default:
//
//   249 u32 (253)   253 float (257, -1.0)   258 u16 max latency (260, 8000)
//   260 echo (264, 0)   264 progressive flag (265, 0)   265 u8 (266, 1)
//   266 download flag (271, 0)   267 request_value (271, -1)
//   271 u16 kbit/s (275, 0)   275 option (276, 0xFF)
//
// Pure: the datagram is read as received and never written.
struct pull_request {
  static constexpr unsigned kFixedLength = 249;
  static constexpr unsigned kPeerTypeAt = 248;
  static constexpr unsigned kLongest = 276;

  node_guid node;
  session_guid session;
  stream_guid stream;
  uint8_t peer_type = 0;
  uint32_t ssrc = 0;  // from the datagram header, in host order already
  uint32_t word249 = 0;
  float value253 = -1.0f;
  uint16_t max_latency = 8000;
  uint32_t echo = 0;
  uint8_t progressive = 0;
  uint8_t byte265 = 1;
  uint8_t download = 0;
  int32_t request_value = -1;
  uint32_t rtt = 0;       // twice the request's word at 16
  uint32_t bit_rate = 0;  // bit/s
  uint8_t option = 0xFF;

  // The peer type byte; false when the datagram ends before it.
  static bool peer_type_of(const CBuffer* datagram, uint8_t& peer);
  // False when the datagram ends before the fixed part or before a field that its length
  // field announces.
  static bool parse(const CBuffer* datagram, pull_request& out);
};

#endif
