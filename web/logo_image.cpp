/*
 * Writes a PNG without an image library. pixels draws the raw rows, zlib_stored wraps them in a
 * zlib stream, and chunk frames each part with its length and checksum. png joins the parts in
 * file order and fills the remainder up to kSize with a text chunk placed before the end chunk.
 */
#include "web/logo_image.h"

#include <cstdlib>

#include "core/byte_order.h"

namespace {

constexpr int kWidth = 50;
constexpr int kHeight = 21;

}  // namespace

std::string logo_image::be32(uint32_t value) {
  uint8_t bytes[4];
  byte_order::store_be32(bytes, value);
  return std::string(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

uint32_t logo_image::crc32(const std::string& bytes) {
  uint32_t crc = 0xFFFFFFFFu;
  for (const char c : bytes) {
    crc ^= static_cast<uint8_t>(c);
    // The subtraction gives all ones when the low bit is set and 0 otherwise, so the polynomial is
    // applied without a branch.
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return crc ^ 0xFFFFFFFFu;
}

std::string logo_image::chunk(const std::string& type, const std::string& data) {
  // The checksum covers type and data, while the length counts the data alone.
  const std::string body = type + data;
  return be32(static_cast<uint32_t>(data.size())) + body + be32(crc32(body));
}

// One deflate block without compression; the image is small enough for one.
std::string logo_image::zlib_stored(const std::string& data) {
  // A stored block holds at most 65535 bytes. The image needs 21 rows of 1 + 50 * 3 = 151 bytes,
  // 3171 in all.
  const auto length = static_cast<uint16_t>(data.size());
  std::string out("\x78\x01", 2);
  out += '\x01';
  out += static_cast<char>(length & 0xFF);
  out += static_cast<char>(length >> 8);
  // The format repeats the length inverted, low byte first: 3171 is 0x0C63, so the four bytes are
  // 63 0C 9C F3.
  out += static_cast<char>(~length & 0xFF);
  out += static_cast<char>((~length >> 8) & 0xFF);
  out += data;
  // Adler-32 over the uncompressed data, which ends a zlib stream with its high byte first.
  uint32_t a = 1, b = 0;
  for (const char c : data) {
    a = (a + static_cast<uint8_t>(c)) % 65521;
    b = (b + a) % 65521;
  }
  return out + be32((b << 16) | a);
}

std::string logo_image::pixels() {
  std::string rows;
  for (int y = 0; y < kHeight; ++y) {
    rows += '\0';  // no filter
    for (int x = 0; x < kWidth; ++x) {
      // Two strokes meeting at the bottom centre.
      const int reach = (kHeight - 1 - y) * 12 / (kHeight - 1);
      // reach shrinks from 12 in the top row to 0 in the bottom one. At y = 10 it is 6, so the
      // strokes centre on x = 19 and x = 31, each 3 pixels wide.
      const int off = std::abs(std::abs(x - kWidth / 2) - reach);
      const bool stroke = off <= 1 && y > 1;
      rows += stroke ? std::string("\xFF\xFF\xFF", 3) : std::string("\x00\x66\xCC", 3);
    }
  }
  return rows;
}

std::string logo_image::png() {
  std::string header = be32(kWidth) + be32(kHeight);
  header += std::string("\x08\x02\x00\x00\x00", 5);  // 8-bit RGB, no interlace
  std::string image = std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", header) +
                      chunk("IDAT", zlib_stored(pixels()));
  const std::string end = chunk("IEND", "");
  const std::string keyword = std::string("Comment") + '\0';
  const std::size_t overhead = 12 + keyword.size();
  // The subtraction is unsigned, so a larger drawing needs a larger kSize. At present 10230 - 3227
  // - 12 - 20 leaves 6971 spaces.
  const std::string padding(kSize - image.size() - end.size() - overhead, ' ');
  return image + chunk("tEXt", keyword + padding) + end;
}
