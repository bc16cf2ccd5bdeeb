#ifndef RELAYKEEPER_TRANSPORT_RTPHEADER_H
#define RELAYKEEPER_TRANSPORT_RTPHEADER_H

#include <cstdint>
#include <cstring>

#include "core/CBuffer.h"
#include "core/byte_order.h"

// Payload types of byte 1 (bits 6-0).
enum : uint8_t {
  RTP_PT_MEDIA = 86,
  RTP_PT_ARQ = 88,
  RTP_PT_SESSION = 96,
  RTP_PT_PROGRESSIVE = 97,
};

// Session message kinds (bytes 2-3 of a type-96 datagram).
enum msg_type : uint16_t {
  MSG_ONE_WAY = 0,
  MSG_REQUEST_RESEND = 1,
  MSG_REQUEST = 2,
  MSG_REPLY_RESEND = 3,
  MSG_REPLY = 4,
};

// A view on the 12-byte header at the start of a buffer's valid bytes. Between conversions
// the three numeric fields are held in host order; endian_fix turns them into the
// little-endian wire order just before sending and back right after receiving.
class RtpHeader {
 public:
  static constexpr unsigned kSize = 12;

  explicit RtpHeader(uint8_t* bytes) : m_p(bytes) {}
  explicit RtpHeader(CBuffer* buf) : m_p(buf->begin()) {}

  // Zeroes the header and writes a session message header, all numbers in host order.
  void set_session(uint16_t kind, uint32_t seq, uint32_t ssrc) {
    std::memset(m_p, 0, kSize);
    m_p[0] = 0x80;
    m_p[1] = RTP_PT_SESSION;
    set_msg_type(kind);
    set_msg_seq(seq);
    set_ssrc(ssrc);
  }

  // The marker bit (bit 7 of byte 1) is not part of the type.
  uint8_t payload_type() const { return m_p[1] & 0x7F; }

  uint16_t msg_type() const { return byte_order::load<uint16_t>(m_p + 2); }
  uint32_t msg_seq() const { return byte_order::load<uint32_t>(m_p + 4); }
  uint32_t ssrc() const { return byte_order::load<uint32_t>(m_p + 8); }
  void set_msg_type(uint16_t v) { byte_order::store(m_p + 2, v); }
  void set_msg_seq(uint32_t v) { byte_order::store(m_p + 4, v); }
  void set_ssrc(uint32_t v) { byte_order::store(m_p + 8, v); }

  // Between host order and wire order for bytes 2-3, 4-7 and 8-11; its own inverse.
  void endian_fix() {
    byte_order::fix_le<uint16_t>(m_p + 2);
    byte_order::fix_le<uint32_t>(m_p + 4);
    byte_order::fix_le<uint32_t>(m_p + 8);
  }

  uint8_t* bytes() const { return m_p; }

 private:
  uint8_t* m_p;
};

#endif
