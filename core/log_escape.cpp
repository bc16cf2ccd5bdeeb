#include "core/log_escape.h"

#include <cstddef>
#include <cstdint>

namespace {

bool continuation(uint8_t byte, uint8_t low = 0x80, uint8_t high = 0xBF) {
  return byte >= low && byte <= high;
}

// The length of the well-formed UTF-8 sequence at `at`, or 0 when its first byte does not
// begin one. Only the shortest forms of U+0000 to U+10FFFF, surrogates excluded, are
// well-formed; the second byte's range is what rules out the rest.
std::size_t sequence_length(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<uint8_t>(text[at + i]); };
  const std::size_t left = text.size() - at;
  const uint8_t lead = byte(0);
  if (lead < 0x80) return 1;
  uint8_t low = 0x80, high = 0xBF;
  std::size_t length;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // below U+0800: overlong
    if (lead == 0xED) high = 0x9F;  // U+D800 to U+DFFF: surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;   // below U+10000: overlong
    if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
  } else {
    return 0;  // a continuation byte, C0, C1 (always overlong) or F5 to FF
  }
  if (left < length || !continuation(byte(1), low, high)) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (!continuation(byte(i))) return 0;
  }
  return length;
}

// Well-formed characters that still act on a terminal or end a line in some readers.
bool control_character(std::string_view text, std::size_t at, std::size_t length) {
  const auto byte = [&](std::size_t i) { return static_cast<uint8_t>(text[at + i]); };
  if (length == 2) return byte(0) == 0xC2 && byte(1) <= 0x9F;  // U+0080 to U+009F
  if (length == 3) {                                           // U+2028, U+2029
    return byte(0) == 0xE2 && byte(1) == 0x80 && (byte(2) == 0xA8 || byte(2) == 0xA9);
  }
  return false;
}

bool plain(uint8_t byte) { return (byte >= 0x20 || byte == '\t') && byte < 0x7F && byte != '\\'; }

void append_byte(std::string& out, uint8_t byte) {
  static const char kDigits[] = "0123456789abcdef";
  switch (byte) {
    case '\\':
      out += "\\\\";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    default:
      out += "\\x";
      out += kDigits[byte >> 4];
      out += kDigits[byte & 0x0F];
  }
}

}  // namespace

std::string escape_log_text(std::string_view text) {
  std::size_t clean = 0;
  while (clean < text.size() && plain(static_cast<uint8_t>(text[clean]))) ++clean;
  if (clean == text.size()) return std::string(text);

  std::string out(text.substr(0, clean));
  out.reserve(text.size() + 16);
  for (std::size_t at = clean; at < text.size();) {
    const uint8_t byte = static_cast<uint8_t>(text[at]);
    if (plain(byte)) {
      out += static_cast<char>(byte);
      ++at;
      continue;
    }
    const std::size_t length = byte < 0x80 ? 0 : sequence_length(text, at);
    if (length == 0) {
      append_byte(out, byte);
      ++at;
    } else if (control_character(text, at, length)) {
      for (std::size_t i = 0; i < length; ++i)
        append_byte(out, static_cast<uint8_t>(text[at + i]));
      at += length;
    } else {
      out.append(text.substr(at, length));
      at += length;
    }
  }
  return out;
}
