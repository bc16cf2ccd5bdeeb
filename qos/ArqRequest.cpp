#include "qos/ArqRequest.h"

#include "core/byte_order.h"

namespace {

constexpr unsigned kCountOffset = 12;
constexpr unsigned kEntriesOffset = 16;
// The count and the reserved word.
constexpr int64_t kFixedBody = kEntriesOffset - ArqRequest::kHeaderSize;

}  // namespace

ArqRequest::result ArqRequest::parse(const uint8_t* p, uint32_t length) {
  // Signed 64-bit throughout, so no short datagram can wrap into a large length.
  m_body_length = static_cast<int64_t>(length) - kHeaderSize;
  m_count = 0;
  m_entries = nullptr;
  if (m_body_length < kFixedBody) return bad_length;
  m_count = byte_order::load_le16(p + kCountOffset);
  if (kFixedBody + static_cast<int64_t>(m_entry_size) * m_count > m_body_length) return bad_count;
  m_entries = p + kEntriesOffset;
  return ok;
}

uint32_t ArqRequest::entry(unsigned i) const {
  const uint8_t* e = m_entries + i * m_entry_size;
  return m_entry_size == 2 ? byte_order::load_le16(e) : byte_order::load_le32(e);
}
