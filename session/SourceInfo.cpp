/*
 * Converts the packed stream description to and from its wire bytes. One list of offsets serves
 * both directions, while the stream id and the source type byte are handled separately in each.
 */
#include "session/SourceInfo.h"

#include <algorithm>
#include <cstring>
#include <tuple>
#include <type_traits>

#include "core/byte_order.h"

namespace {

constexpr unsigned kStreamIdAt = 176;

// Every number field with its offset, for reading and writing alike.
template <class Record, class Op>
void each_number(Record& s, Op op) {
  // Record is deduced as const for write and non-const for read. Offsets follow the packed layout,
  // so many are unaligned: half92 takes two bytes and word94 follows at once.
  op(0, s.word0);
  op(4, s.word4);
  op(8, s.word8);
  op(12, s.word12);
  op(16, s.word16);
  op(84, s.word84);
  op(88, s.word88);
  op(92, s.half92);
  op(94, s.word94);
  op(100, s.half100);
  op(102, s.word102);
  op(106, s.word106);
  op(110, s.half110);
  op(740, s.packet_rate_code);
  op(742, s.reserved);
  op(746, s.file_size);
  op(754, s.interval);
  op(1235, s.duration);
}

}  // namespace

SourceInfo SourceInfo::read(const uint8_t* p) {
  SourceInfo s;
  // The field's own type sets how many bytes are loaded. Swapping bytes is its own inverse, so
  // to_le also serves for reading.
  each_number(s, [p](unsigned at, auto& v) {
    v = byte_order::to_le(byte_order::load<std::remove_reference_t<decltype(v)>>(p + at));
  });
  const char* text = reinterpret_cast<const char*>(p + kStreamIdAt);
  const void* end = std::memchr(text, 0, kStreamIdSize);
  s.stream_id.assign(text, end ? static_cast<const char*>(end) - text : kStreamIdSize);
  s.source_type = p[1239];
  return s;
}

void SourceInfo::write(uint8_t* p) const {
  std::memset(p, 0, kWireSize);
  each_number(*this, [p](unsigned at, const auto& v) {
    byte_order::store(p + at, byte_order::to_le(v));
  });
  // A 70-character id is cut to 63, and byte 239 keeps the zero from the memset as its terminator.
  std::memcpy(p + kStreamIdAt, stream_id.data(),
              std::min<std::size_t>(stream_id.size(), kStreamIdSize - 1));
  p[1239] = source_type;
}

bool operator==(const SourceInfo& a, const SourceInfo& b) {
  // The record is taken by reference because the tuple refers to its fields and outlives the
  // lambda call.
  auto tie = [](const SourceInfo& s) {
    return std::tie(s.word0, s.word4, s.word8, s.word12, s.word16, s.word84, s.word88, s.half92,
                    s.word94, s.half100, s.word102, s.word106, s.half110, s.stream_id,
                    s.packet_rate_code, s.reserved, s.file_size, s.interval, s.duration,
                    s.source_type);
  };
  return tie(a) == tie(b);
}
