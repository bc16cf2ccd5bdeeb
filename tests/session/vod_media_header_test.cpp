/*
 * Pins the media and late packet headers byte for byte; the 0xEE prefill exposes any byte left
 * unwritten.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "session/vod_media_header.h"

namespace {

using bytes = std::vector<uint8_t>;

// In 0x1ABCDEF, bits 16-23 give 0xAB and bit 24 turns 0x61 into 0xE1; the time's top bit is
// cleared, 0xF1 becoming 0x71.
TEST(VodMediaHeader, NewPacketInWireOrder) {
  bytes h(12, 0xEE);
  vod_media_header::write_media(h.data(), 0x1ABCDEF, 0xF1234567, 0x11223344);
  EXPECT_EQ(h, (bytes{0xAB, 0xE1, 0xEF, 0xCD, 0x67, 0x45, 0x23, 0x71, 0x44, 0x33, 0x22, 0x11}));
}

TEST(VodMediaHeader, BitsAboveTwentyFourDoNotReachTheHeader) {
  bytes h(12, 0xEE);
  vod_media_header::write_media(h.data(), 0x2000001, 0, 0);
  EXPECT_EQ(h, (bytes{0x00, 0x61, 0x01, 0x00, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(VodMediaHeader, LatePacketCarriesTypeEightyEightAndZeroTime) {
  bytes h(12, 0xEE);
  vod_media_header::write_late(h.data(), 0x1ABCDEF, 0x11223344);
  EXPECT_EQ(h, (bytes{0xAB, 0xD8, 0xEF, 0xCD, 0, 0, 0, 0, 0x44, 0x33, 0x22, 0x11}));
}

}  // namespace
