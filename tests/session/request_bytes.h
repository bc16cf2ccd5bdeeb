#ifndef RELAYKEEPER_TESTS_SESSION_REQUEST_BYTES_H
#define RELAYKEEPER_TESTS_SESSION_REQUEST_BYTES_H

#include <cstdint>
#include <string>
#include <vector>

#include "core/byte_order.h"
#include "session/session_ids.h"
#include "support/qos_test_support.h"

// Session requests as a receiver sends them, for the acceptors' byte tables. The datagram
// header is in host order, as the UDPAcceptor hands a request on; the session message is in
// wire order.

constexpr uint32_t kRequestSsrc = 0x5A6B7C8D;

inline void put_le(bytes_t& b, std::size_t at, uint64_t v, unsigned width) {
  for (unsigned i = 0; i < width; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

inline void put_text(bytes_t& b, std::size_t at, const std::string& text) {
  std::copy(text.begin(), text.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
}

// A datagram of `message_length` session-message bytes: header, then the SessionMessage.
inline bytes_t request_datagram(uint32_t message_id, std::size_t message_length,
                                uint32_t protocol_id = V2_PROTOCOL_ID) {
  bytes_t b(12 + message_length, 0);
  b[0] = 0x80;
  b[1] = 96;
  byte_order::store<uint16_t>(b.data() + 2, 1);
  byte_order::store<uint32_t>(b.data() + 4, 7);
  byte_order::store<uint32_t>(b.data() + 8, kRequestSsrc);
  put_le(b, 12, protocol_id, 4);
  put_le(b, 16, message_length, 4);
  put_le(b, 20, message_id, 4);
  return b;
}

// V2_DOWNLOAD_SOURCE; offsets below are datagram offsets (message offset + 12).
struct download_request_fields {
  uint32_t message_id = V2_DOWNLOAD_SOURCE;
  std::string node = "node-7";
  std::string session = "session-7";
  uint8_t peer = 0;
  uint8_t kind = V2_KIND_PROGRESSIVE;
  std::string name = "movies/a.ts";
  int name_length = -1;    // -1: name.size() + 1
  bool terminator = true;  // the NUL that the name length counts
  bytes_t block;           // id 125 only
};

inline bytes_t download_request_bytes(const download_request_fields& f) {
  const bool extended = f.message_id == V2_DOWNLOAD_SOURCE_EXT;
  const std::size_t name_at = 211 + (extended ? 1 + f.block.size() : 0);
  bytes_t b = request_datagram(f.message_id, name_at + f.name.size() + (f.terminator ? 1 : 0));
  put_le(b, 12 + 12, 9000, 4);  // max_latency
  put_le(b, 12 + 16, 80, 4);    // rtt
  put_le(b, 12 + 20, 5, 4);     // jitter
  b[12 + 24] = 1;               // extra
  put_text(b, 12 + 25, f.node);
  put_text(b, 12 + 153, f.session);
  b[12 + 185] = f.peer;
  put_le(b, 12 + 186, 0xCAFEBABE, 4);
  put_le(b, 12 + 190, 0x0102030405060708ull, 8);
  b[12 + 198] = f.kind;
  put_le(b, 12 + 199, 0xFFFFFFF0u, 4);  // request_value -16
  put_le(b, 12 + 203, 0x44332211u, 4);  // echo
  put_le(b, 12 + 209, f.name_length < 0 ? f.name.size() + 1 : unsigned(f.name_length), 2);
  if (extended) {
    b[12 + 211] = static_cast<uint8_t>(f.block.size());
    std::copy(f.block.begin(), f.block.end(), b.begin() + 12 + 212);
  }
  put_text(b, 12 + name_at, f.name);
  return b;
}

// V2_PULL_SOURCE of `length` message bytes with every optional field that length reaches
// set to a recognisable value.
inline bytes_t pull_request_bytes(uint32_t length, const std::string& stream = "movies/a.ts",
                                  uint8_t peer = 0) {
  bytes_t b = request_datagram(V2_PULL_SOURCE, length);
  const auto field = [&](unsigned at, uint64_t v, unsigned width) {
    if (at + width <= length) put_le(b, 12 + at, v, width);
  };
  field(16, 40, 4);
  put_text(b, 12 + 24, "pull-node");
  put_text(b, 12 + 152, "pull-session");
  put_text(b, 12 + 184, stream);
  b[12 + 248] = peer;
  field(249, 0x01020304, 4);
  field(253, 0x3FC00000, 4);  // 1.5f
  field(258, 3000, 2);
  field(260, 0x0A0B0C0D, 4);
  field(264, 1, 1);
  field(265, 9, 1);
  field(266, 1, 1);
  field(267, 77, 4);
  field(271, 2500, 2);
  field(273, 0xEEEE, 2);
  field(275, 0x42, 1);
  return b;
}

#endif
