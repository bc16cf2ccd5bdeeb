#ifndef RELAYKEEPER_SESSION_DOWNLOAD_REQUEST_H
#define RELAYKEEPER_SESSION_DOWNLOAD_REQUEST_H

#include <cstdint>
#include <string>

#include "core/vorn_guid.h"
#include "qos/QoSSettings.h"

class CBuffer;

// A receiver's V2_DOWNLOAD_SOURCE (id 123, or 125 with an extension block), decoded. Offsets
// count from the session message (datagram byte 12); numbers are little-endian:
//
//   12 QoSSettings (13 bytes)   25 node id (128)   153 session id (32)   185 peer type
//   186 u32, not interpreted    190 u64 value      198 kind (u8)         199 request_value
//   203 echo                    209 u16 name length n, counting the path's terminating NUL
//   id 123: 211 the path (n - 1 bytes are taken)
//   id 125: 211 block length b, 212 the block (its first byte is option), 212 + b the path
//
// The codec is pure: it reads the datagram as received and never writes it, since a request
// that one acceptor declines goes on to the next.
struct download_request {
  static constexpr unsigned kPeerTypeAt = 185;
  static constexpr unsigned kNameLengthAt = 209;
  static constexpr unsigned kNameAt = 211;

  QoSSettings qos;
  uint32_t ssrc = 0;  // from the datagram header, which the acceptor has put in host order
  node_guid node;
  session_guid session;
  std::string path;
  uint8_t peer_type = 0;
  uint32_t word186 = 0;
  uint64_t value = 0;  // handed to the download sink
  int32_t request_value = 0;
  int32_t echo = 0;
  int32_t kind = 0;
  uint8_t option = 0xFF;

  // The peer type byte; false when the datagram ends before it.
  static bool peer_type_of(const CBuffer* datagram, uint8_t& peer);
  // False for a request that ends before a field it needs, a name length of 0, a path that
  // runs past the datagram or a path with a NUL inside it.
  static bool parse(const CBuffer* datagram, download_request& out);
};

#endif
