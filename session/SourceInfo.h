#ifndef RELAYKEEPER_SESSION_SOURCEINFO_H
#define RELAYKEEPER_SESSION_SOURCEINFO_H

#include <cstdint>
#include <string>

// The 1240-byte description of a stream, packed, inside V2_SOURCE_INFO (at message offset
// 13) and the V2_PULL_SOURCE ok reply (at 21). Held in host order; write zeroes the whole
// record and then writes every number field little-endian at its offset, so bytes outside
// the fields below are always zero on the wire.
struct SourceInfo {
  static constexpr unsigned kWireSize = 1240;
  static constexpr unsigned kStreamIdSize = 64;

  // Carried through, not interpreted here (offsets 0-16, 84, 88, 92, 94, 100, 102, 106, 110).
  uint32_t word0 = 0;
  uint32_t word4 = 0;
  uint32_t word8 = 0;
  uint32_t word12 = 0;
  uint32_t word16 = 0;
  uint32_t word84 = 0;
  uint32_t word88 = 0;
  uint16_t half92 = 0;
  uint32_t word94 = 0;
  uint16_t half100 = 0;
  uint32_t word102 = 0;
  uint32_t word106 = 0;
  uint16_t half110 = 0;

  // Offset 176: the stream id as text; written NUL-padded with at most 63 characters.
  std::string stream_id;
  uint16_t packet_rate_code = 0;  // 740; passed through get_max_packet_rate before sending
  uint32_t reserved = 0;          // 742
  uint64_t file_size = 0;         // 746, bytes
  uint32_t interval = 0;          // 754, index interval of an indexed file, else 0
  uint32_t duration = 0;          // 1235, whole seconds
  uint8_t source_type = 0;        // 1239: 12 download, 14 transport-stream streaming

  // `p` holds kWireSize bytes; the caller has checked that they were received. The stream
  // id is read up to its first NUL, at most 64 characters.
  static SourceInfo read(const uint8_t* p);
  void write(uint8_t* p) const;
};

bool operator==(const SourceInfo& a, const SourceInfo& b);
inline bool operator!=(const SourceInfo& a, const SourceInfo& b) { return !(a == b); }

#endif
