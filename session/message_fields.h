#ifndef RELAYKEEPER_SESSION_MESSAGE_FIELDS_H
#define RELAYKEEPER_SESSION_MESSAGE_FIELDS_H

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "session/SessionMessage.h"

// Single fields of session messages, for the codecs that read or write just one or two.
namespace message_fields {

// Text fields are fixed NUL-padded arrays whose last byte stays NUL: writes at most
// size - 1 characters of text at p and zeros up to size.
inline void write_text(uint8_t* p, std::size_t size, const std::string& text) {
  std::memset(p, 0, size);
  std::memcpy(p, text.data(), std::min(text.size(), size - 1));
}

// The byte at message offset `at`; false when the datagram ended before it.
inline bool byte_at(const CBuffer* datagram, unsigned at, uint8_t& out) {
  const uint8_t* m = SessionMessage::received(datagram, uint64_t{at} + 1);
  if (!m) return false;
  out = m[at];
  return true;
}

}  // namespace message_fields

#endif
