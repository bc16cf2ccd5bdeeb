/*
 * Reads the receiver's histogram, building the values aside and swapping them in once all are
 * read.
 */
#include "session/arq_histogram.h"

#include "core/byte_order.h"
#include "session/SessionMessage.h"

bool arq_histogram::read(const CBuffer* buf, std::vector<uint16_t>& values) {
  const uint8_t* p = SessionMessage::received(buf, kHeaderSize);
  if (!p) return false;
  const uint64_t count = byte_order::load_le32(p + 12);
  // A count of 3 needs 16 + 6 = 22 bytes. Checking before the allocation keeps an absurd count
  // from reserving memory.
  if (!SessionMessage::received(buf, kHeaderSize + 2 * count)) return false;
  std::vector<uint16_t> read(static_cast<std::size_t>(count));
  for (std::size_t i = 0; i < read.size(); ++i)
    read[i] = byte_order::load_le16(p + kHeaderSize + 2 * i);
  values.swap(read);
  return true;
}
