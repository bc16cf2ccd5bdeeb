#ifndef RELAYKEEPER_TESTS_TOOLS_SERVER_DATAGRAMS_H
#define RELAYKEEPER_TESTS_TOOLS_SERVER_DATAGRAMS_H

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

// Datagrams as the server sends them, written out byte by byte from the wire description,
// so that tests of the receiver do not lean on the receiver's own encoder.
namespace server_datagrams {

using bytes = std::vector<uint8_t>;

inline void le(bytes& d, size_t at, uint64_t v, size_t width) {
  for (size_t i = 0; i < width; ++i) d[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// A session message of `length` bytes (from the protocol id on) with its header.
inline bytes message(uint16_t kind, uint32_t seq, uint32_t ssrc, uint32_t id, size_t length) {
  bytes d(12 + length, 0);
  d[0] = 0x80;
  d[1] = 0x60;
  le(d, 2, kind, 2);
  le(d, 4, seq, 4);
  le(d, 8, ssrc, 4);
  le(d, 12, 0xBF4A111E, 4);
  le(d, 16, length, 4);
  le(d, 20, id, 4);
  return d;
}

inline bytes download_ok(uint32_t seq, uint32_t ssrc, uint64_t file_size, int32_t echo,
                         uint8_t kind) {
  bytes d = message(3, seq, ssrc, 123, 50);
  le(d, 12 + 12, 0, 4);
  le(d, 12 + 16, ssrc, 4);
  le(d, 12 + 20, 1024, 2);
  le(d, 12 + 26, 8000, 4);
  le(d, 12 + 30, file_size, 8);
  le(d, 12 + 38, 60000, 4);
  d[12 + 42] = kind;
  le(d, 12 + 43, static_cast<uint32_t>(echo), 4);
  d[12 + 47] = static_cast<uint8_t>(kind == 2 ? 0x0C : 0x06);
  return d;
}

inline bytes reply(uint32_t seq, uint32_t ssrc, uint32_t id, uint32_t result) {
  bytes d = message(3, seq, ssrc, id, 16);
  le(d, 12 + 12, result, 4);
  return d;
}

inline bytes keep_alive_reply(uint32_t seq, uint32_t ssrc, uint32_t echo) {
  bytes d = message(3, seq, ssrc, 100, 63);
  le(d, 12 + 56, echo, 4);
  return d;
}

inline bytes stop(uint32_t seq, uint32_t ssrc, uint8_t reason) {
  bytes d = message(0, seq, ssrc, 103, 13);
  d[12 + 12] = reason;
  return d;
}

// A media packet: header, the two bytes the file source writes, the streaming block when
// header_room is 30, then the payload.
inline bytes media(uint32_t seq, uint32_t ssrc, size_t header_room, const std::string& payload,
                   bool end = false, uint8_t seek_counter = 0, uint8_t flow = 0,
                   bool late = false) {
  bytes d(header_room + payload.size(), 0);
  d[0] = static_cast<uint8_t>(seq >> 16);
  d[1] = static_cast<uint8_t>(((seq >> 24) & 1 ? 0x80 : 0) | (late ? 0x58 : 0x61));
  le(d, 2, seq & 0xFFFF, 2);
  le(d, 4, 0x1000, 4);
  le(d, 8, ssrc, 4);
  d[12] = static_cast<uint8_t>(0x08 | (end ? 0x04 : 0) | (seek_counter & 3));
  d[13] = static_cast<uint8_t>(flow << 5);
  std::memcpy(d.data() + header_room, payload.data(), payload.size());
  return d;
}

}  // namespace server_datagrams

#endif
