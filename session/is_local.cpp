/*
 * Tests a client's address against fixed local ranges by masking off its host bits.
 */
#include "session/is_local.h"

#include <cstdint>

namespace {

bool in_range(uint32_t address, uint32_t network, unsigned prefix) {
  // Shifting 32 bits by 32 is undefined, so prefix 0 is handled apart; prefix 12 gives 0xFFF00000.
  const uint32_t mask = prefix == 0 ? 0 : ~uint32_t(0) << (32 - prefix);
  return (address & mask) == network;
}

}  // namespace

bool is_local(const boost::asio::ip::address& a) {
  if (a.is_v6()) {
    const auto bytes = a.to_v6().to_bytes();
    return bytes[0] == 0xFE && (bytes[1] & 0xC0) == 0x80;
  }
  const uint32_t v4 = a.to_v4().to_uint();
  return v4 == 0x7F000001u || in_range(v4, 0x0A000000u, 8) || in_range(v4, 0xAC100000u, 12) ||
         in_range(v4, 0xC0A80000u, 16);
}
