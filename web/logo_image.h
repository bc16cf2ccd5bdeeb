#ifndef RELAYKEEPER_WEB_LOGO_IMAGE_H
#define RELAYKEEPER_WEB_LOGO_IMAGE_H

#include <cstdint>
#include <string>

// The small logo of the title bar, drawn as a PNG when the program starts: a white "V" on
// blue, 50 by 21 pixels, stored uncompressed and padded with a comment to the fixed size
// the title bar's image has always had. Pure; callable from any thread.
class logo_image {
 public:
  static constexpr std::size_t kSize = 10230;

  static std::string png();

 private:
  static std::string pixels();
  static std::string chunk(const std::string& type, const std::string& data);
  static std::string zlib_stored(const std::string& data);
  static uint32_t crc32(const std::string& bytes);
  static std::string be32(uint32_t value);
};

#endif
