/*
 * Turns request structs into whole datagrams and received datagrams back into structs. Outgoing
 * session messages go through message_writer: a builder sizes the buffer, stores its fields at
 * fixed message offsets, and finish adds the header and record and gives the buffer away. Incoming
 * ones go through read_message first, which checks the lengths and fills a session_message that
 * the other readers of session messages take. Those readers test the size their layout needs
 * before they load a field. Retransmission requests and media packets have no such record, so
 * arq_request and read_media work on the raw datagram bytes.
 */
#include "tools/receiver/receiver_codec.h"

#include <algorithm>
#include <cstring>

#include "core/byte_order.h"

namespace rk_tools {
namespace {

using namespace byte_order;

// Offsets inside a session message (datagram offset minus 12).
constexpr size_t kDownloadFixed = 211;
constexpr size_t kPullLength = 276;
constexpr size_t kKeepAliveLength = 90;
// The reply lengths here are minimums counted from the start of the session message, so they
// compare directly with session_message::size.
constexpr size_t kOpenOkLength = 50;
constexpr size_t kPullOkLength = 1270;
constexpr size_t kRedirectLength = 80;
constexpr size_t kKeepAliveReplyLength = 63;
constexpr size_t kLongKeepAliveReplyLength = 1304;
constexpr size_t kSourceInfoAt = 21;
constexpr size_t kMigrateNameAt = 29;  // after the 4-byte block that carries the new SSRC
constexpr size_t kMaxMigrateName = 1023;
constexpr size_t kMigrateReplyLength = 25;

// Clears the whole field, then copies at most width - 1 bytes, so the text on the wire always ends
// in a NUL: a 200-byte id in a 128-byte field travels as 127 bytes and a zero. width must be at
// least 1, or width - 1 wraps around.
void put_text(uint8_t* p, size_t width, const std::string& text) {
  std::memset(p, 0, width);
  std::memcpy(p, text.data(), std::min(text.size(), width - 1));
}

// Stops at the first NUL or at width, whichever comes first, so a field filled to its last byte
// without a NUL is not read past its end.
std::string get_text(const uint8_t* p, size_t width) {
  const uint8_t* end = std::find(p, p + width, 0);
  return std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(end - p));
}

// Copies the bit pattern and stores it as a little-endian word, so the byte order does not depend
// on the host: -1.0f is 0xBF800000 and goes out as 00 00 80 BF.
void put_float(uint8_t* p, float v) {
  uint32_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  store_le32(p, bits);
}

// Message bytes are addressed by their offset in the session message; the vector holds the
// whole datagram.
class message_writer {
 public:
  // The zero fill matters: builders skip bytes they have no value for, such as 186 to 189 of a
  // download request, and leave out the NUL after its path.
  explicit message_writer(size_t length) : bytes_(wire::kHeaderSize + length, 0) {}
  uint8_t* at(size_t offset) { return bytes_.data() + wire::kHeaderSize + offset; }
  void u8(size_t offset, uint8_t v) { *at(offset) = v; }
  void u16(size_t offset, uint16_t v) { store_le16(at(offset), v); }
  void u32(size_t offset, uint32_t v) { store_le32(at(offset), v); }
  void u64(size_t offset, uint64_t v) { store_le64(at(offset), v); }
  void text(size_t offset, size_t width, const std::string& s) { put_text(at(offset), width, s); }
  // Call it last and once, because it moves the buffer out of the writer. The length field leaves
  // out the datagram header: a stop message is 25 bytes on the wire and carries length 13. The
  // message must have room for the 12-byte record written here.
  std::vector<uint8_t> finish(uint16_t kind, uint32_t msg_seq, uint32_t ssrc, uint32_t id) {
    session_header h;
    h.kind = kind;
    h.msg_seq = msg_seq;
    h.ssrc = ssrc;
    receiver_codec::put_header(bytes_.data(), h);
    u32(0, wire::kProtocolId);
    u32(4, static_cast<uint32_t>(bytes_.size() - wire::kHeaderSize));
    u32(8, id);
    // bytes_ is a member, so a plain return would copy it.
    return std::move(bytes_);
  }

 private:
  std::vector<uint8_t> bytes_;
};

class message_reader {
 public:
  explicit message_reader(const session_message& m) : m_(m) {}
  // end is exclusive: reading the byte at offset 24 needs has(25). The accessors below do not
  // check, so call this first with the end of the furthest field.
  bool has(size_t end) const { return end <= m_.size; }
  const uint8_t* at(size_t offset) const { return m_.body + offset; }
  uint8_t u8(size_t offset) const { return *at(offset); }
  uint16_t u16(size_t offset) const { return load_le16(at(offset)); }
  uint32_t u32(size_t offset) const { return load_le32(at(offset)); }
  uint64_t u64(size_t offset) const { return load_le64(at(offset)); }

 private:
  const session_message& m_;
};

}  // namespace

void receiver_codec::put_header(uint8_t* p, const session_header& h) {
  std::memset(p, 0, wire::kHeaderSize);
  p[0] = 0x80;
  p[1] = h.payload_type;
  store_le16(p + 2, h.kind);
  store_le32(p + 4, h.msg_seq);
  store_le32(p + 8, h.ssrc);
}

// Masks the top bit of byte 1, which is not part of the payload type. A datagram shorter than 12
// bytes leaves out untouched.
bool receiver_codec::read_header(const uint8_t* data, size_t size, session_header& out) {
  if (size < wire::kHeaderSize) return false;
  out.payload_type = data[1] & 0x7F;
  out.kind = load_le16(data + 2);
  out.msg_seq = load_le32(data + 4);
  out.ssrc = load_le32(data + 8);
  return true;
}

std::vector<uint8_t> receiver_codec::message(uint16_t kind, uint32_t msg_seq, uint32_t ssrc,
                                             uint32_t message_id,
                                             const std::vector<uint8_t>& body) {
  message_writer w(wire::kMessageHeaderSize + body.size());
  // data() of an empty vector may be null, which memcpy must not be given even for zero bytes.
  if (!body.empty()) std::memcpy(w.at(wire::kMessageHeaderSize), body.data(), body.size());
  return w.finish(kind, msg_seq, ssrc, message_id);
}

std::vector<uint8_t> receiver_codec::download(const download_request& r, uint32_t msg_seq,
                                              uint32_t ssrc) {
  // The name length and the block length are 16 and 8 bits wide on the wire.
  const size_t path_size = std::min<size_t>(r.path.size(), 0xFFFE);
  const size_t block_size = std::min<size_t>(r.extension.size(), 0xFF);
  // Counts the NUL as well. The cap of 0xFFFE on the path keeps this sum within 16 bits.
  const size_t name_length = path_size + 1;
  const bool extended = block_size > 0;
  // The extension block, a length byte and then its data, pushes the path back. For a 4-byte path
  // the name starts at 211 and the message is 216 bytes long; with a 10-byte extension it starts
  // at 222 and the message has 227 bytes.
  const size_t name_at = extended ? kDownloadFixed + 1 + block_size : kDownloadFixed;
  message_writer w(name_at + name_length);
  w.u32(12, r.max_latency_ms);
  w.u32(16, r.rtt_ms);
  w.u32(20, r.jitter_ms);
  w.u8(24, r.extra);
  w.text(25, 128, r.node_id);
  w.text(153, 32, r.session_id);
  w.u8(185, r.peer_type);
  w.u64(190, r.value);
  w.u8(198, r.kind);
  w.u32(199, static_cast<uint32_t>(r.request_value));
  w.u32(203, static_cast<uint32_t>(r.echo));
  w.u16(209, static_cast<uint16_t>(name_length));
  if (extended) {
    w.u8(211, static_cast<uint8_t>(block_size));
    std::memcpy(w.at(212), r.extension.data(), block_size);
  }
  std::memcpy(w.at(name_at), r.path.data(), path_size);
  // The id has to follow the layout, since it differs between the form with the block and the one
  // without.
  return w.finish(wire::kRequestResend, msg_seq, ssrc,
                  extended ? wire::kDownloadSourceExt : wire::kDownloadSource);
}

std::vector<uint8_t> receiver_codec::pull(const pull_request& r, uint32_t msg_seq,
                                          uint32_t ssrc) {
  message_writer w(kPullLength);
  w.u32(16, r.rtt_half_ms);
  w.text(24, 128, r.node_id);
  w.text(152, 32, r.session_id);
  w.text(184, 64, r.stream_id);
  w.u8(248, r.peer_type);
  put_float(w.at(253), -1.0f);
  w.u16(258, r.max_latency_ms);
  w.u32(260, r.echo);
  w.u8(264, r.progressive);
  w.u8(265, 1);
  w.u8(266, r.download);
  w.u32(267, static_cast<uint32_t>(r.request_value));
  w.u16(271, r.bit_rate_kbps);
  w.u8(275, r.option);
  return w.finish(wire::kRequestResend, msg_seq, ssrc, wire::kPullSource);
}

std::vector<uint8_t> receiver_codec::port_test(uint16_t port, uint32_t msg_seq, uint32_t ssrc) {
  message_writer w(14);
  w.u16(12, port);
  return w.finish(wire::kRequestResend, msg_seq, ssrc, wire::kPortTest);
}

std::vector<uint8_t> receiver_codec::keep_alive_message(const keep_alive& k, uint32_t msg_seq,
                                                        uint32_t ssrc) {
  // The message is 91 bytes long with the flow byte and 90 without it, so its absence shows in the
  // length and not as a value.
  message_writer w(kKeepAliveLength + (k.flow_byte >= 0 ? 1 : 0));
  const receiver_stats& s = k.stats;
  // The position in the array is the position on the wire: packet_rate at index 4 lands at offset
  // 28. The zeros hold places and must stay, or the later words would shift.
  const uint32_t net[10] = {
      0,         s.dropped, s.duplicates, s.packets, s.packet_rate, s.jitter,
      s.bitrate, 0,         s.burst_loss, 0};
  for (size_t i = 0; i < 10; ++i) w.u32(12 + 4 * i, net[i]);
  const uint32_t arq[8] = {s.arq_dropped, 0, 0, 0, 0, 0, s.arq_recovered, s.arq_duplicate};
  for (size_t i = 0; i < 8; ++i) w.u32(52 + 4 * i, arq[i]);
  w.u32(84, k.echo);
  // Only the low three bits travel, so 9 would go out as 1.
  if (k.flow_byte >= 0) w.u8(90, static_cast<uint8_t>(k.flow_byte & 7));
  return w.finish(wire::kRequestResend, msg_seq, ssrc, wire::kKeepAlive);
}

std::vector<uint8_t> receiver_codec::stop(uint8_t reason, uint32_t msg_seq, uint32_t ssrc) {
  message_writer w(13);
  w.u8(12, reason);
  return w.finish(wire::kOneWay, msg_seq, ssrc, wire::kStop);
}

std::vector<uint8_t> receiver_codec::pause(uint32_t msg_seq, uint32_t ssrc) {
  return message_writer(12).finish(wire::kRequestResend, msg_seq, ssrc, wire::kPause);
}

std::vector<uint8_t> receiver_codec::resume(uint32_t msg_seq, uint32_t ssrc) {
  return message_writer(12).finish(wire::kRequestResend, msg_seq, ssrc, wire::kResume);
}

std::vector<uint8_t> receiver_codec::seek(float percent, uint32_t msg_seq, uint32_t ssrc) {
  message_writer w(16);
  put_float(w.at(12), percent);
  return w.finish(wire::kRequestResend, msg_seq, ssrc, wire::kSeek);
}

std::vector<uint8_t> receiver_codec::bytes_seek(int64_t position, uint32_t msg_seq,
                                                uint32_t ssrc) {
  message_writer w(20);
  w.u64(12, static_cast<uint64_t>(position));
  return w.finish(wire::kRequestResend, msg_seq, ssrc, wire::kBytesSeek);
}

std::vector<uint8_t> receiver_codec::set_playrate(float rate, int32_t value, uint32_t msg_seq,
                                                  uint32_t ssrc) {
  // The server answers nothing, so the message must not be one that waits for an answer.
  message_writer w(20);
  put_float(w.at(12), rate);
  w.u32(16, static_cast<uint32_t>(value));
  return w.finish(wire::kOneWay, msg_seq, ssrc, wire::kSetPlayrate);
}

std::vector<uint8_t> receiver_codec::migrate(const migrate_request& r, uint32_t msg_seq,
                                             uint32_t ssrc) {
  // The name travels without a NUL; the 16-bit size at offset 22 marks its end. A 4-byte name
  // makes a 33-byte message.
  const size_t name_size = std::min(r.file.size(), kMaxMigrateName);
  message_writer w(kMigrateNameAt + name_size);
  w.u32(12, r.position);
  w.u8(16, r.cut_at_new_position ? 1 : 0);
  w.u32(17, static_cast<uint32_t>(r.bit_rate));
  w.u8(21, r.value3);
  w.u16(22, static_cast<uint16_t>(name_size));
  w.u8(24, 4);
  w.u32(25, r.new_ssrc);
  std::memcpy(w.at(kMigrateNameAt), r.file.data(), name_size);
  return w.finish(wire::kRequestResend, msg_seq, ssrc, wire::kMigrateRequest);
}

// Adding 2 turns kRequestResend (1) into kReplyResend (3) and kRequest (2) into kReply (4). Pass
// only those two kinds: a kOneWay header would come out as kRequest.
std::vector<uint8_t> receiver_codec::answer(const session_header& request, uint32_t ssrc,
                                            uint32_t message_id, uint32_t result) {
  message_writer w(wire::kReplySize);
  w.u32(12, result);
  return w.finish(static_cast<uint16_t>(request.kind + 2), request.msg_seq, ssrc, message_id);
}

// Bytes 12 and 13 hold the count and the entries start at 16, so three entries make 28 bytes. With
// the limit of 359 entries the datagram is exactly 1452 bytes; entries beyond that are dropped
// without notice, so a caller with more has to split the list.
std::vector<uint8_t> receiver_codec::arq_request(uint32_t ssrc,
                                                 const std::vector<uint32_t>& seqs) {
  const size_t count = std::min(seqs.size(), wire::kMaxArqEntries);
  std::vector<uint8_t> bytes(16 + 4 * count, 0);
  bytes[0] = 0x80;
  bytes[1] = wire::kPtArq;
  store_le32(bytes.data() + 8, ssrc);
  store_le16(bytes.data() + 12, static_cast<uint16_t>(count));
  for (size_t i = 0; i < count; ++i) store_le32(bytes.data() + 16 + 4 * i, seqs[i]);
  return bytes;
}

// On false, out may already be partly filled and must not be used.
bool receiver_codec::read_message(const uint8_t* data, size_t size, session_message& out) {
  if (size < wire::kHeaderSize + wire::kMessageHeaderSize) return false;
  if (!read_header(data, size, out.header) || out.header.payload_type != wire::kPtSession)
    return false;
  const uint8_t* body = data + wire::kHeaderSize;
  out.protocol_id = load_le32(body);
  out.length = load_le32(body + 4);
  out.message_id = load_le32(body + 8);
  // The length field may be shorter than the datagram (the port-test answer is padded),
  // never longer.
  if (out.length < wire::kMessageHeaderSize || out.length > size - wire::kHeaderSize)
    return false;
  // Points into data, so the datagram must outlive out.
  out.body = body;
  // Takes the length field, not the datagram's size, so padding stays invisible to the readers: a
  // 40-byte datagram with length 16 gives size 16, not 28.
  out.size = out.length;
  return true;
}

bool receiver_codec::read_result(const session_message& m, uint32_t& result) {
  message_reader r(m);
  if (!r.has(wire::kReplySize)) return false;
  result = r.u32(12);
  return true;
}

// The result decides the layout, so it is read first. True means the reply was well formed, not
// that the server accepted: check out.result before using the other fields.
bool receiver_codec::read_open_reply(const session_message& m, open_reply& out) {
  message_reader r(m);
  if (!read_result(m, out.result)) return false;
  out.message_id = m.message_id;
  if (out.result == wire::kResultRedirect) {
    if (!r.has(kRedirectLength)) return false;
    out.redirect = get_text(r.at(16), 64);
    return true;
  }
  // Other failures need no more than the plain reply record; only result and message_id are set
  // for them.
  if (out.result != wire::kResultOk) return true;
  if (m.message_id == wire::kPullSource) {
    if (!r.has(kPullOkLength)) return false;
    const size_t info = kSourceInfoAt;
    out.ssrc = r.u32(16);
    out.has_info = r.u8(20) != 0;
    out.stream_id = get_text(r.at(info + 176), 64);
    out.max_packet_rate = r.u16(info + 740);
    out.reserved = static_cast<int32_t>(r.u32(info + 742));
    out.file_size = r.u64(info + 746);
    out.interval = static_cast<uint16_t>(r.u32(info + 754));
    out.duration_ms = r.u32(info + 1235) * 1000u;
    out.source_type = r.u8(info + 1239);
    out.echo = static_cast<int32_t>(r.u32(1261));
    out.flags = r.u8(1265);
    out.max_latency = r.u32(1266);
    // The kind is derived from the source type here, while the download form below reads it from
    // the message.
    out.kind = out.source_type == 12 ? wire::kKindDownload : wire::kKindProgressive;
    return true;
  }
  // Every message id other than kPullSource gets this layout, so the caller must pass only answers
  // to open requests.
  if (!r.has(kOpenOkLength)) return false;
  out.ssrc = r.u32(16);
  out.max_packet_rate = r.u16(20);
  out.reserved = static_cast<int32_t>(r.u32(22));
  out.max_latency = r.u32(26);
  out.file_size = r.u64(30);
  out.duration_ms = r.u32(38);
  out.kind = r.u8(42);
  out.echo = static_cast<int32_t>(r.u32(43));
  out.flags = r.u8(47);
  // This field is big-endian, unlike the others in the reply: bytes 01 2C mean 300.
  out.interval = load_be16(r.at(48));
  return true;
}

bool receiver_codec::read_keep_alive_reply(const session_message& m, keep_alive_reply& out) {
  message_reader r(m);
  if (!r.has(kKeepAliveReplyLength)) return false;
  out.result = r.u32(12);
  // The two blocks of five words lie 20 bytes apart, at 16 and 36, so one loop fills both.
  for (size_t i = 0; i < 5; ++i) {
    out.net_send[i] = r.u32(16 + 4 * i);
    out.arq_send[i] = r.u32(36 + 4 * i);
  }
  out.echo = r.u32(56);
  out.long_reply = r.has(kLongKeepAliveReplyLength);
  return true;
}

bool receiver_codec::read_stop(const session_message& m, uint8_t& reason) {
  message_reader r(m);
  if (!r.has(13)) return false;
  reason = r.u8(12);
  return true;
}

bool receiver_codec::read_migrate_reply(const session_message& m, migrate_reply& out) {
  message_reader r(m);
  // The full 25 bytes are required whatever the result, so a refusal sent as a plain 16-byte reply
  // gives false.
  if (!r.has(kMigrateReplyLength)) return false;
  out.result = r.u32(12);
  out.interval = r.u32(16);
  out.bit_rate = static_cast<int32_t>(r.u32(20));
  out.value3 = r.u8(24);
  return true;
}

// The packet is not asked which header it has: the caller passes the room for its kind of session,
// and a wrong one shifts the payload. The size check also covers the fixed bytes 0 to 13 read
// below.
bool receiver_codec::read_media(const uint8_t* data, size_t size, size_t header_room,
                                media_packet& out) {
  if (size < header_room || header_room < wire::kDownloadHeaderRoom) return false;
  // The top bit of byte 1 belongs to the sequence number; left in, it would make packets from
  // number 0x1000000 on look like an unknown type.
  const uint8_t type = data[1] & 0x7F;
  if (type != wire::kPtProgressive && type != wire::kPtArq) return false;
  out.late = type == wire::kPtArq;
  // Bit 24 comes from the top bit of byte 1, bits 16 to 23 from byte 0 and the rest from bytes 2
  // and 3. The bytes 01 E1 02 00 give type 97 and number 0x1010002.
  out.sequence = ((data[1] & 0x80u) << 17) | (uint32_t{data[0]} << 16) | load_le16(data + 2);
  out.timestamp = load_le32(data + 4);
  out.ssrc = load_le32(data + 8);
  out.seek_counter = data[12] & 0x03;
  out.end = (data[12] & 0x04) != 0;
  out.flow = data[13] >> 5;
  out.block_word = header_room >= wire::kStreamingHeaderRoom ? load_le32(data + 14) : 0;
  // Points into data, so the datagram must outlive out. A packet that is all header gives a
  // payload size of 0 and still returns true.
  out.payload = data + header_room;
  out.payload_size = size - header_room;
  return true;
}

}  // namespace rk_tools
