/*
 * Checks a generated MPEG transport stream and its index against each other and against fixed
 * bytes. The stream is cut into 188-byte packets, and the offsets read from the index are followed
 * back into it to see that a picture really begins there. Padding is tested by taking the null
 * packets out again and comparing with an unpadded stream, which works because equal arguments
 * must give equal bytes.
 */
#include "tools/demo/demo_stream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/byte_order.h"
#include "support/temp_folder.h"

namespace {

std::uint16_t pid_of(const std::uint8_t* packet) {
  // The PID is 13 bits: the low five of byte 1, then byte 2. Bytes 0x50 0x00 give 0x1000, as the
  // 0x40 start flag is masked off.
  return static_cast<std::uint16_t>((packet[1] & 0x1F) << 8 | packet[2]);
}
bool starts_unit(const std::uint8_t* packet) { return (packet[1] & 0x40) != 0; }

std::vector<std::uint8_t> read_all(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

TEST(DemoStream, SectionCrcIsTheMpegOne) {
  const char check[] = "123456789";
  // The length 9 leaves out the literal's closing zero byte.
  EXPECT_EQ(0x0376E6E7u, demo_stream::crc32(reinterpret_cast<const std::uint8_t*>(check), 9));
}

TEST(DemoStream, PacketsAreWholeAndStartWithTheTables) {
  const demo_stream demo(3);
  const std::vector<std::uint8_t>& ts = demo.transport_stream();
  ASSERT_EQ(0u, ts.size() % 188);
  ASSERT_GT(ts.size(), 20000u);  // the file source refuses smaller files
  for (std::size_t at = 0; at < ts.size(); at += 188) ASSERT_EQ(0x47, ts[at]) << at;

  // PAT: program 1 in PMT 0x1000, with the CRC every analyser knows for it.
  const std::uint8_t pat[] = {0x47, 0x40, 0x00, 0x10, 0x00, 0x00, 0xB0, 0x0D, 0x00, 0x01, 0xC1,
                              0x00, 0x00, 0x00, 0x01, 0xF0, 0x00, 0x2A, 0xB1, 0x04, 0xB2};
  EXPECT_EQ(0, std::memcmp(pat, ts.data(), sizeof pat));
  // The second packet carries the PMT the PAT points to, and the third, at 2 * 188 = 376, is the
  // first of the pictures.
  EXPECT_EQ(0x1000, pid_of(&ts[188]));
  EXPECT_EQ(0x0100, pid_of(&ts[376]));
}

TEST(DemoStream, IndexDescribesTheStream) {
  const demo_stream demo(3);
  const std::vector<std::uint8_t>& ts = demo.transport_stream();
  const std::vector<std::uint8_t> index = demo.index_file();
  // An index is a 16-byte head, 12 bytes for each picture and a 4-byte end mark, hence the 20
  // bytes beside the entries.
  ASSERT_GE(index.size(), 20u + 2 * 12);
  ASSERT_EQ(0u, (index.size() - 20) % 12);
  EXPECT_EQ(0, std::memcmp("\xD0\xC0\xFF\xEE", index.data(), 4));
  EXPECT_EQ(0, std::memcmp("\xEE\xFF\xC0\xD0", &index[index.size() - 4], 4));
  EXPECT_EQ(1u, byte_order::load_le32(&index[4]));
  EXPECT_EQ(ts.size(), byte_order::load_le64(&index[8]));

  const std::size_t entries = (index.size() - 20) / 12;
  EXPECT_EQ(75u, entries);  // 25 pictures a second
  int keys = 0;
  std::uint64_t last_offset = 0;
  std::uint32_t last_time = 0;
  for (std::size_t i = 0; i < entries; ++i) {
    // An entry mixes byte orders: eight big-endian bytes with the key flag in the top bit and the
    // offset below it, then a little-endian time in milliseconds. A key frame at offset 188 would
    // read 0x80000000000000BC.
    const std::uint64_t word = byte_order::load_be64(&index[16 + 12 * i]);
    const std::uint64_t offset = word & ~(std::uint64_t(1) << 63);
    const std::uint32_t time = byte_order::load_le32(&index[24 + 12 * i]);
    const bool key = (word >> 63) != 0;
    SCOPED_TRACE(i);
    if (i > 0) {
      EXPECT_GT(offset, last_offset);
      EXPECT_GE(time, last_time);
    }
    // 1000 ms / 25 pictures is 40 ms, so entry 25 stands at 1000 and the last, 74, at 2960.
    EXPECT_EQ(i * 40, time);
    ASSERT_LT(offset, ts.size());
    ASSERT_EQ(0u, offset % 188);
    // A key frame starts with the tables, any other picture with its own first packet.
    EXPECT_EQ(key ? 0x0000 : 0x0100, pid_of(&ts[offset]));
    EXPECT_TRUE(starts_unit(&ts[offset]));
    keys += key;
    last_offset = offset;
    last_time = time;
  }
  EXPECT_EQ(3, keys);
  EXPECT_GT(last_time, 1000u);  // the file source refuses streams of a second or less
}

TEST(DemoStream, PaddingFillsEachSecondToTheRateWithNullPackets) {
  const demo_stream plain(3);
  const demo_stream padded(3, 8000);
  const std::vector<std::uint8_t>& ts = padded.transport_stream();
  ASSERT_EQ(0u, ts.size() % 188);
  // 8000 kbit/s: 40,000 bytes a picture, short of at most one packet each time.
  EXPECT_LE(ts.size(), 3u * 1000000u);
  // Packets are whole, so 3,000,000 bytes cannot be met exactly: 15,957 packets make 2,999,916,
  // inside the one-packet margin.
  EXPECT_GT(ts.size(), 3u * 1000000u - 188u);
  std::vector<std::uint8_t> without_nulls;
  for (std::size_t at = 0; at < ts.size(); at += 188) {
    ASSERT_EQ(0x47, ts[at]) << at;
    if (pid_of(&ts[at]) != 0x1FFF)
      without_nulls.insert(without_nulls.end(), &ts[at], &ts[at] + 188);
  }
  // Padding may only insert packets; changing or moving one of the others would show here.
  EXPECT_EQ(plain.transport_stream(), without_nulls);
  // The pictures stay where the index says they begin.
  const std::vector<std::uint8_t> index = padded.index_file();
  // Entry 25 is the first picture of the second second, a key frame, so its offset must lead to
  // the PAT and lie within one packet of 1,000,000.
  const std::uint64_t second =
      byte_order::load_be64(&index[16 + 12 * 25]) & ~(std::uint64_t(1) << 63);
  EXPECT_EQ(0x0000, pid_of(&ts[second]));
  EXPECT_GE(second, 999812u);
  // A rate below the pictures' own changes nothing.
  EXPECT_EQ(plain.transport_stream(), demo_stream(3, 1).transport_stream());
}

TEST(DemoStream, WritesBothFilesWhole) {
  temp_folder folder;
  const demo_stream demo(2);
  std::string error;
  ASSERT_TRUE(demo.write(folder.path() / "demo.ts", error)) << error;
  EXPECT_EQ(demo.transport_stream(), read_all(folder.path() / "demo.ts"));
  EXPECT_EQ(demo.index_file(), read_all(folder.path() / "demo.ts.index"));
  // No .part file may stay behind after a successful write.
  EXPECT_FALSE(std::filesystem::exists(folder.path() / "demo.ts.part"));

  // write does not create missing folders; it returns false and names the path in the error.
  EXPECT_FALSE(demo.write(folder.path() / "no-such-folder" / "demo.ts", error));
  EXPECT_NE(std::string::npos, error.find("no-such-folder")) << error;
}

}  // namespace
