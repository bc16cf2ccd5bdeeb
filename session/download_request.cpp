/*
 * Decodes a file request in two steps: peer_type_of reads one byte so that a request can be judged
 * early, and parse checks the variable tail before it copies the fields. No output field is
 * written until all checks have passed, so a failed parse leaves the caller's struct as it was.
 */
#include "session/download_request.h"

#include <cstring>

#include "core/CBuffer.h"
#include "core/byte_order.h"
#include "session/SessionMessage.h"
#include "session/session_ids.h"

namespace {

constexpr unsigned kSsrcAt = 8;  // in the datagram header

}  // namespace

bool download_request::peer_type_of(const CBuffer* datagram, uint8_t& peer) {
  const uint8_t* m = SessionMessage::received(datagram, kPeerTypeAt + 1);
  if (!m) return false;
  peer = m[kPeerTypeAt];
  return true;
}

bool download_request::parse(const CBuffer* datagram, download_request& out) {
  // This one check covers the fixed fields, bytes 0 to 210, so the loads below need none of their
  // own.
  const uint8_t* m = SessionMessage::received(datagram, kNameAt);
  if (!m) return false;
  const uint64_t received = uint64_t{datagram->length} - SessionMessage::kOffset;
  const uint16_t name_length = byte_order::load_le16(m + kNameLengthAt);
  if (name_length == 0) return false;
  const bool extended = SessionMessage::read(m).message_id == V2_DOWNLOAD_SOURCE_EXT;
  // The block length byte lies just past the fixed part and must have arrived before it is read.
  if (extended && received < uint64_t{kNameAt} + 1) return false;
  const uint8_t block = extended ? m[kNameAt] : 0;
  // With id 125, a block of 4 bytes and a name length of 6, the path starts at 211 + 1 + 4 = 216
  // and takes 5 bytes, so 221 must have been received. The sums are 64-bit and cannot wrap.
  const uint64_t path_at = extended ? uint64_t{kNameAt} + 1 + block : kNameAt;
  const uint64_t path_length = name_length - 1u;
  if (path_at + path_length > received) return false;
  const char* path = reinterpret_cast<const char*>(m + path_at);
  // A NUL inside would make the name end early for code that reads it as a C string, while
  // std::string keeps the whole length.
  if (std::memchr(path, 0, static_cast<std::size_t>(path_length))) return false;

  // A block of 0 bytes has no option in it: as with id 123, none.
  out.option = block > 0 ? m[kNameAt + 1] : 0xFF;
  out.qos = QoSSettings::read(m + 12);
  out.ssrc = byte_order::load<uint32_t>(datagram->begin() + kSsrcAt);
  out.node.assign(reinterpret_cast<const char*>(m + 25), node_guid::size());
  out.session.assign(reinterpret_cast<const char*>(m + 153), session_guid::size());
  out.path.assign(path, static_cast<std::size_t>(path_length));
  out.peer_type = m[kPeerTypeAt];
  out.word186 = byte_order::load_le32(m + 186);
  out.value = byte_order::load_le64(m + 190);
  out.kind = m[198];
  out.request_value = static_cast<int32_t>(byte_order::load_le32(m + 199));
  out.echo = static_cast<int32_t>(byte_order::load_le32(m + 203));
  return true;
}
