#ifndef RELAYKEEPER_SESSION_VOD_MEDIA_HEADER_H
#define RELAYKEEPER_SESSION_VOD_MEDIA_HEADER_H

#include <cstdint>

#include "core/byte_order.h"
#include "transport/RtpHeader.h"

// The 12-byte header of a video-on-demand packet, written straight in wire order: these
// packets leave on the public socket without passing the channel's conversion.
//
//   byte 0     bits 16-23 of the 25-bit sequence number
//   byte 1     bit 24 of the sequence number as 0x80, ored with the payload type
//   bytes 2-3  bits 0-15 of the sequence number, little-endian
//   bytes 4-7  the 90 kHz time stamp in 31 bits, little-endian (new packets only)
//   bytes 8-11 the session's SSRC, little-endian
namespace vod_media_header {

inline void write_sequence(uint8_t* p, uint32_t sequence, uint8_t payload_type) {
  p[0] = static_cast<uint8_t>(sequence >> 16);
  p[1] = static_cast<uint8_t>(((sequence >> 24) & 1) << 7) | payload_type;
  byte_order::store_le16(p + 2, static_cast<uint16_t>(sequence));
}

// A new packet: payload type 97 and its time stamp.
inline void write_media(uint8_t* p, uint32_t sequence, uint32_t ticks, uint32_t ssrc) {
  write_sequence(p, sequence, RTP_PT_PROGRESSIVE);
  byte_order::store_le32(p + 4, ticks & 0x7FFFFFFFu);
  byte_order::store_le32(p + 8, ssrc);
}

// A packet sent again: payload type 88. Bytes 4-7 become zero, so no stale bytes of the
// provider's buffer reach the wire.
inline void write_late(uint8_t* p, uint32_t sequence, uint32_t ssrc) {
  write_sequence(p, sequence, RTP_PT_ARQ);
  byte_order::store_le32(p + 4, 0);
  byte_order::store_le32(p + 8, ssrc);
}

}  // namespace vod_media_header

#endif
