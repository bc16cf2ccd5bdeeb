/*
 * Checks fixed-order loads and stores against literal byte sequences, so the expected results are
 * the same on either kind of host. The load and store tests repeat each case at several offsets
 * into a buffer filled with 0xee, which exposes access to the wrong bytes. The last two tests
 * cover what depends on the host: in-place conversion and the reported byte order.
 */
#include "core/byte_order.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

// Every field is read and written at an odd address too: the target traps on an unaligned
// word access, so these must never become one.
constexpr std::size_t kOffsets[] = {0, 1, 3};

TEST(byte_order, LoadsReadTheNamedOrderWhateverTheHost) {
  const uint8_t wire[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
  for (std::size_t at : kOffsets) {
    // The filler puts the wire bytes at offset `at`; a load that began too early would pick up
    // 0xee.
    std::vector<uint8_t> bytes(at, 0xee);
    bytes.insert(bytes.end(), std::begin(wire), std::end(wire));
    const uint8_t* p = bytes.data() + at;
    SCOPED_TRACE(at);
    EXPECT_EQ(byte_order::load_le16(p), 0x0201u);
    EXPECT_EQ(byte_order::load_be16(p), 0x0102u);
    EXPECT_EQ(byte_order::load_le32(p), 0x04030201u);
    EXPECT_EQ(byte_order::load_be32(p), 0x01020304u);
    EXPECT_EQ(byte_order::load_le64(p), 0x0807060504030201ull);
    EXPECT_EQ(byte_order::load_be64(p), 0x0102030405060708ull);
  }
}

TEST(byte_order, StoresWriteTheNamedOrderAndNothingBeside) {
  // Lambdas without captures convert to plain function pointers, so one table can hold stores of
  // different widths.
  struct row {
    void (*store)(uint8_t*);
    std::vector<uint8_t> wire;
  };
  const row rows[] = {
      {[](uint8_t* p) { byte_order::store_le16(p, 0xa1b2); }, {0xb2, 0xa1}},
      {[](uint8_t* p) { byte_order::store_be16(p, 0xa1b2); }, {0xa1, 0xb2}},
      {[](uint8_t* p) { byte_order::store_le32(p, 0xa1b2c3d4); }, {0xd4, 0xc3, 0xb2, 0xa1}},
      {[](uint8_t* p) { byte_order::store_be32(p, 0xa1b2c3d4); }, {0xa1, 0xb2, 0xc3, 0xd4}},
      {[](uint8_t* p) { byte_order::store_le64(p, 0x0102030405060708ull); },
       {0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01}},
      {[](uint8_t* p) { byte_order::store_be64(p, 0x0102030405060708ull); },
       {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08}},
  };
  for (const row& r : rows) {
    for (std::size_t at : kOffsets) {
      // Two filler bytes follow the field to catch a store that runs long: store_le16 at offset 1
      // must leave ee b2 a1 ee ee.
      std::vector<uint8_t> bytes(at + r.wire.size() + 2, 0xee);
      r.store(bytes.data() + at);
      std::vector<uint8_t> expected(at, 0xee);
      expected.insert(expected.end(), r.wire.begin(), r.wire.end());
      expected.insert(expected.end(), 2, 0xee);
      EXPECT_EQ(bytes, expected) << "offset " << at;
    }
  }
}

// A field held in host order becomes little-endian on the wire and comes back unchanged.
TEST(byte_order, FixLeTurnsHostOrderIntoLittleEndianAndBack) {
  uint8_t field[5] = {0xee};
  byte_order::store<uint32_t>(field + 1, 0x11223344);
  byte_order::fix_le<uint32_t>(field + 1);
  EXPECT_EQ(field[0], 0xee);
  EXPECT_EQ(field[1], 0x44);
  EXPECT_EQ(field[2], 0x33);
  EXPECT_EQ(field[3], 0x22);
  EXPECT_EQ(field[4], 0x11);
  // The conversion is its own inverse: it either swaps the bytes both times or leaves them alone
  // both times.
  byte_order::fix_le<uint32_t>(field + 1);
  EXPECT_EQ(byte_order::load<uint32_t>(field + 1), 0x11223344u);

  uint8_t word[2];
  byte_order::store<uint16_t>(word, 0x5566);
  byte_order::fix_le<uint16_t>(word);
  EXPECT_EQ(word[0], 0x66);
  EXPECT_EQ(word[1], 0x55);
}

TEST(byte_order, HostOrderIsKnownAtCompileTime) {
  const uint16_t probe = 1;
  // The lowest-addressed byte of 1 is zero only when the high byte is stored first.
  const bool big = *reinterpret_cast<const uint8_t*>(&probe) == 0;
  EXPECT_EQ(byte_order::host_is_big_endian(), big);
}

}  // namespace
