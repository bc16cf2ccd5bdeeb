/*
 * Checks and rewrites text one UTF-8 character at a time. allowed_at makes the decision for both
 * is_clean and clean, so the two agree on what is valid, and html_escape builds on clean.
 */
#include "web/web_text.h"

#include <cstdint>

#include "http/http_tools.h"

namespace {

const char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD

}  // namespace

std::size_t web_text::allowed_at(const std::string& text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<uint8_t>(text[i]); };
  const uint8_t lead = byte(at);
  if (lead < 0x80) return lead >= 0x20 || lead == '\t' || lead == '\n' || lead == '\r' ? 1 : 0;

  std::size_t length;
  uint32_t code;
  // 0x80 to 0xBF only continue a character, 0xC0 and 0xC1 could only start overlong forms, and
  // 0xF5 upwards would exceed U+10FFFF.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code = lead & 0x07;
  } else {
    return 0;
  }
  // A character cut off by the end of the text is refused before its missing bytes are read.
  if (text.size() - at < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return 0;
    // Each further byte adds six bits: E2 82 AC gives 0x2, 0x82, then 0x20AC.
    code = (code << 6) | (byte(at + i) & 0x3F);
  }
  // Overlong forms, surrogates, the two non-characters XML forbids, and beyond U+10FFFF.
  static const uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  // Indexed by length: E0 80 80 decodes to 0, below 0x800, and is refused.
  if (code < kSmallest[length] || (code >= 0xD800 && code <= 0xDFFF) || code == 0xFFFE ||
      code == 0xFFFF || code > 0x10FFFF) {
    return 0;
  }
  return length;
}

bool web_text::is_clean(const std::string& text) {
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t length = allowed_at(text, at);
    if (length == 0) return false;
    at += length;
  }
  return true;
}

std::string web_text::clean(const std::string& text) {
  std::string result;
  result.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t length = allowed_at(text, at);
    if (length == 0) {
      result += kReplacement;
      // Only one byte is skipped, so E2 82 'A' becomes two replacements and the 'A' survives.
      ++at;
    } else {
      result.append(text, at, length);
      at += length;
    }
  }
  return result;
}

std::string web_text::html_escape(const std::string& text) {
  std::string result;
  // A single pass keeps the "&" of an inserted reference from being escaped again.
  for (const char c : clean(text)) {
    switch (c) {
      case '&':
        result += "&amp;";
        break;
      case '<':
        result += "&lt;";
        break;
      case '>':
        result += "&gt;";
        break;
      case '\'':
        result += "&#39;";
        break;
      case '"':
        result += "&quot;";
        break;
      default:
        result += c;
    }
  }
  return result;
}

std::string web_text::url_param(const std::string& text) {
  std::string result;
  // The apostrophe is replaced after escaping, so the "%" of "%27" is not itself encoded.
  for (const char c : http_tools::escape(text)) {
    if (c == '\'')
      result += "%27";
    else
      result += c;
  }
  return result;
}
