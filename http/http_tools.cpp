/*
 * Text and byte conversions that build their result in a fresh string, plus a comparison for
 * secrets. Both encoders work on unsigned byte values, because a negative char would index outside
 * the digit tables or smear its sign bits over a group.
 */
#include "http/http_tools.h"

#include <cstdint>

namespace {

bool is_safe(unsigned char c) {
  return c == '\'' || c == '-' || c == '.' || c == '_' || (c >= '0' && c <= '9') ||
         (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

const char kHex[] = "0123456789ABCDEF";
const char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

std::string http_tools::escape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (is_safe(c)) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      // High half first: byte 0xE9 becomes "%E9".
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0F]);
    }
  }
  return out;
}

std::string http_tools::base64_encode(std::string data) {
  std::string out;
  // Every started group of three bytes takes four characters, so 4 bytes need (4 + 2) / 3 * 4 = 8.
  out.reserve((data.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    const uint32_t group = static_cast<uint32_t>(static_cast<unsigned char>(data[i])) << 16 |
                           static_cast<uint32_t>(static_cast<unsigned char>(data[i + 1])) << 8 |
                           static_cast<unsigned char>(data[i + 2]);
    out.push_back(kBase64[group >> 18 & 0x3F]);
    out.push_back(kBase64[group >> 12 & 0x3F]);
    out.push_back(kBase64[group >> 6 & 0x3F]);
    out.push_back(kBase64[group & 0x3F]);
  }
  const std::size_t rest = data.size() - i;
  // One or two bytes are left over; the missing ones count as zero bits and "=" fills the group.
  // "M" (0x4D) gives indexes 19 and 16, hence "TQ==".
  if (rest > 0) {
    uint32_t group = static_cast<uint32_t>(static_cast<unsigned char>(data[i])) << 16;
    if (rest == 2) group |= static_cast<uint32_t>(static_cast<unsigned char>(data[i + 1])) << 8;
    out.push_back(kBase64[group >> 18 & 0x3F]);
    out.push_back(kBase64[group >> 12 & 0x3F]);
    out.push_back(rest == 2 ? kBase64[group >> 6 & 0x3F] : '=');
    out.push_back('=');
  }
  return out;
}

bool http_tools::equal_in_constant_time(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  unsigned char differ = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Differing bits pile up in the accumulator, so a later match cannot clear an earlier
    // mismatch.
    differ |= static_cast<unsigned char>(a[i] ^ b[i]);
  }
  return differ == 0;
}
