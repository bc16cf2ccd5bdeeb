#ifndef RELAYKEEPER_SESSION_REPLY_TEXT_H
#define RELAYKEEPER_SESSION_REPLY_TEXT_H

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

// Text fields of session messages: fixed NUL-padded arrays whose last byte stays NUL.
namespace reply_text {

// Writes at most size - 1 characters of text at p and zeros up to size.
inline void write(uint8_t* p, std::size_t size, const std::string& text) {
  std::memset(p, 0, size);
  std::memcpy(p, text.data(), std::min(text.size(), size - 1));
}

}  // namespace reply_text

#endif
