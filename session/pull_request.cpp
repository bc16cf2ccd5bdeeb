/*
 * Decodes a pull request from the received datagram. peer_type_of reads one byte without a full
 * parse; parse checks the lengths first, then fills the fixed fields and those optional ones the
 * message announces.
 */
#include "session/pull_request.h"

#include <algorithm>
#include <cstring>

#include "core/CBuffer.h"
#include "core/byte_order.h"
#include "session/SessionMessage.h"

bool pull_request::peer_type_of(const CBuffer* datagram, uint8_t& peer) {
  const uint8_t* m = SessionMessage::received(datagram, kPeerTypeAt + 1);
  if (!m) return false;
  peer = m[kPeerTypeAt];
  return true;
}

bool pull_request::parse(const CBuffer* datagram, pull_request& out) {
  const uint8_t* m = SessionMessage::received(datagram, kFixedLength);
  if (!m) return false;
  const uint32_t length = SessionMessage::read(m).length;
  // Every field the length announces must have been received.
  if (!SessionMessage::received(datagram, std::min<uint32_t>(length, kLongest))) return false;
  const auto present = [length](unsigned end) { return length >= end; };

  // Resets a reused object, so that absent fields get their defaults.
  out = pull_request();
  out.node.assign(reinterpret_cast<const char*>(m + 24), node_guid::size());
  out.session.assign(reinterpret_cast<const char*>(m + 152), session_guid::size());
  out.stream.assign(reinterpret_cast<const char*>(m + 184), stream_guid::size());
  out.peer_type = m[kPeerTypeAt];
  out.ssrc = byte_order::load<uint32_t>(datagram->begin() + 8);
  out.rtt = 2 * byte_order::load_le32(m + 16);
  if (present(253)) out.word249 = byte_order::load_le32(m + 249);
  if (present(257)) {
    const uint32_t bits = byte_order::load_le32(m + 253);
    std::memcpy(&out.value253, &bits, sizeof bits);
  }
  if (present(260)) out.max_latency = byte_order::load_le16(m + 258);
  if (present(264)) out.echo = byte_order::load_le32(m + 260);
  if (present(265)) out.progressive = m[264];
  if (present(266)) out.byte265 = m[265];
  // These two come together: a length of 270 covers the flag's byte, yet both keep their defaults.
  if (present(271)) {
    out.download = m[266];
    out.request_value = static_cast<int32_t>(byte_order::load_le32(m + 267));
  }
  // At most 65,535,000, which fits 32 bits.
  if (present(275)) out.bit_rate = 1000u * byte_order::load_le16(m + 271);
  if (present(276)) out.option = m[275];
  return true;
}
