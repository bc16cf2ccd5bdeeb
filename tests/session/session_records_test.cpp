/*
 * Pins the wire layout of the session records by comparing them with literal bytes, in both
 * directions where a record is both written and read. Buffers are often filled with 0xAA first, so
 * a byte that a writer should have zeroed but skipped shows up. The buffer helpers are tried at
 * the exact size that fits and one byte beyond, and with lengths that would wrap in 32 bits. The
 * packet rate limits are checked as a plain table of codes and results.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/CBuffer.h"
#include "session/ArqRecvStats.h"
#include "session/NetRecvStats.h"
#include "session/SessionMessage.h"
#include "session/SessionReply.h"
#include "session/SourceInfo.h"
#include "session/packet_rate.h"
#include "support/qos_test_support.h"

namespace {

TEST(SessionMessageBytes, HeaderWordsTravelLittleEndian) {
  bytes_t wire(SessionMessage::kWireSize);
  // The length counts the header itself, so 16 means 12 header bytes and a 4-byte body.
  SessionMessage::make(V2_DOWNLOAD_SOURCE, 16).write(wire.data());
  EXPECT_EQ(hex("1E 11 4A BF 10 00 00 00 7B 00 00 00"), wire);

  // The other accepted protocol id is used here: read hands back the words as they came and leaves
  // judging the id to accepted.
  const SessionMessage m =
      SessionMessage::read(hex("1F 11 4A BF 0D 00 00 00 67 00 00 00").data());
  EXPECT_EQ(0xBF4A111Fu, m.protocol_id);
  EXPECT_EQ(13u, m.length);
  EXPECT_EQ(uint32_t{V2_STOP}, m.message_id);
}

TEST(SessionMessageBytes, ProtocolIdTable) {
  struct row {
    const char* name;
    uint32_t id;
    bool accepted;
  };
  // Just two neighbouring ids pass; the rows on either side of them catch a check written as a
  // range that is too wide.
  const row rows[] = {
      {"current", 0xBF4A111E, true},   {"next", 0xBF4A111F, true},
      {"previous", 0xBF4A111D, false}, {"zero", 0, false},
      {"all ones", 0xFFFFFFFF, false}, {"one past next", 0xBF4A1120, false},
  };
  for (const row& r : rows) EXPECT_EQ(r.accepted, SessionMessage::accepted(r.id)) << r.name;
}

TEST(SessionMessageBytes, ReceivedChecksTheBytesThatArrived) {
  // 24 bytes are a 12-byte datagram header and 12 bytes of message, so 12 can be asked for and 13
  // cannot.
  auto buf = datagram(bytes_t(24, 0));
  EXPECT_NE(nullptr, SessionMessage::received(buf.get(), 12));
  EXPECT_EQ(nullptr, SessionMessage::received(buf.get(), 13));
  // This is 2^32. Cut to 32 bits it would be 0 and pass, so the size has to be compared at full
  // width.
  EXPECT_EQ(nullptr, SessionMessage::received(buf.get(), 0xFFFFFFFFull + 1));
  EXPECT_EQ(nullptr, SessionMessage::received(nullptr, 0));
  buf->release();
}

TEST(SessionMessageBytes, PrepareZeroFillsAReusedBuffer) {
  CBuffer buf(64);
  std::memset(buf.data, 0xAA, 64);
  uint8_t* p = SessionMessage::prepare(&buf, 20);
  ASSERT_EQ(buf.data + 12, p);
  EXPECT_EQ(32u, buf.length);
  EXPECT_EQ(bytes_t(32, 0), bytes_t(buf.data, buf.data + 32));
  EXPECT_EQ(0xAA, buf.data[32]);  // nothing past the datagram is touched
  // 64 bytes less the 12-byte datagram header leave room for 52, so 53 is the first size refused.
  EXPECT_EQ(nullptr, SessionMessage::prepare(&buf, 53));
  // Adding 12 to this in 32 bits wraps to 11, which would seem to fit the buffer.
  EXPECT_EQ(nullptr, SessionMessage::prepare(&buf, 0xFFFFFFFF));
}

TEST(SessionReplyBytes, ShortReplyIsA28ByteDatagram) {
  CBuffer buf(1452);
  std::memset(buf.data, 0xAA, 1452);
  ASSERT_TRUE(SessionReply::write_short(&buf, 999, V2_RESULT_NOT_SUPPORTED));
  EXPECT_EQ(28u, buf.length);
  // 12 zero header bytes, the 12-byte message header and the 4-byte result make 28. The length
  // word says 16 because it leaves the datagram header out, and E7 03 is 999.
  EXPECT_EQ(hex("00 00 00 00 00 00 00 00 00 00 00 00 "
                "1E 11 4A BF 10 00 00 00 E7 03 00 00 04 00 00 00"),
            bytes_t(buf.data, buf.data + buf.length));

  const SessionReply r = SessionReply::read(buf.data + 12);
  EXPECT_EQ(999u, r.header.message_id);
  EXPECT_EQ(16u, r.header.length);
  EXPECT_EQ(uint32_t{V2_RESULT_NOT_SUPPORTED}, r.result);
}

TEST(RecvStatsBytes, WordsInWireOrder) {
  bytes_t wire;
  // Word i has i in its lowest byte and 0x10 * i in its highest, so a swapped field or a wrong
  // byte order gives a different value: word 10 is 0A 00 00 A0, read as 0xA000000A.
  for (uint8_t i = 1; i <= 10; ++i) {
    for (uint8_t b : {i, uint8_t{0}, uint8_t{0}, static_cast<uint8_t>(0x10 * i)})
      wire.push_back(b);
  }
  const NetRecvStats net = NetRecvStats::read(wire.data());
  EXPECT_EQ(0x10000001u, net.word0);
  EXPECT_EQ(0x20000002u, net.dropped);
  EXPECT_EQ(0x30000003u, net.duplicates);
  EXPECT_EQ(0x40000004u, net.packets);
  EXPECT_EQ(0x50000005u, net.packet_rate);
  EXPECT_EQ(0x60000006u, net.jitter);
  EXPECT_EQ(0x70000007u, net.bitrate);
  EXPECT_EQ(0x80000008u, net.word7);
  EXPECT_EQ(0x90000009u, net.burst_loss);
  EXPECT_EQ(0xA000000Au, net.word9);
  bytes_t back(NetRecvStats::kWireSize);
  net.write(back.data());
  EXPECT_EQ(wire, back);

  // The same bytes serve again, but this record is eight words long, so only the first 32 come
  // back.
  const ArqRecvStats arq = ArqRecvStats::read(wire.data());
  EXPECT_EQ(0x10000001u, arq.dropped);
  EXPECT_EQ(0x60000006u, arq.word5);
  EXPECT_EQ(0x70000007u, arq.recovered);
  EXPECT_EQ(0x80000008u, arq.duplicate);
  bytes_t arq_back(ArqRecvStats::kWireSize);
  arq.write(arq_back.data());
  EXPECT_EQ(bytes_t(wire.begin(), wire.begin() + 32), arq_back);
}

// In the word and half fields each byte equals its own offset: word84 is stored as 54 55 56 57,
// and 0x54 is 84. A field written at the wrong place is easy to see in a dump.
SourceInfo sample_info() {
  SourceInfo s;
  s.word0 = 0x03020100;
  s.word16 = 0x13121110;
  s.word84 = 0x57565554;
  s.half92 = 0x5D5C;
  s.word94 = 0x61605F5E;
  s.half110 = 0x6F6E;
  s.stream_id = "movie.ts";
  s.packet_rate_code = 0x0400;
  s.reserved = 0x11223344;
  s.file_size = 0x0102030405060708ull;
  s.interval = 0x0A0B0C0D;
  s.duration = 0xA1A2A3A4;
  s.source_type = 14;
  return s;
}

TEST(SourceInfoBytes, FieldsAtTheirOffsetsAndZerosElsewhere) {
  bytes_t wire(SourceInfo::kWireSize, 0xAA);
  sample_info().write(wire.data());

  struct field {
    const char* name;
    unsigned at;
    bytes_t bytes;
  };
  const field fields[] = {
      {"word 0", 0, hex("00 01 02 03")},
      {"word 16", 16, hex("10 11 12 13")},
      {"word 84", 84, hex("54 55 56 57")},
      {"half 92", 92, hex("5C 5D")},
      {"word 94", 94, hex("5E 5F 60 61")},
      {"half 110", 110, hex("6E 6F")},
      {"stream id", 176, bytes_t{'m', 'o', 'v', 'i', 'e', '.', 't', 's'}},
      {"packet rate", 740, hex("00 04")},
      {"reserved", 742, hex("44 33 22 11")},
      {"file size", 746, hex("08 07 06 05 04 03 02 01")},
      {"interval", 754, hex("0D 0C 0B 0A")},
      {"duration", 1235, hex("A4 A3 A2 A1")},
      {"source type", 1239, hex("0E")},
  };
  // The expected record is built up from the table. The check inside the loop names a field that
  // is off; the comparison after it also covers the gaps, which must be zero.
  bytes_t expected(SourceInfo::kWireSize, 0);
  for (const field& f : fields) {
    std::memcpy(expected.data() + f.at, f.bytes.data(), f.bytes.size());
    EXPECT_EQ(f.bytes, bytes_t(wire.begin() + f.at, wire.begin() + f.at + f.bytes.size()))
        << f.name;
  }
  EXPECT_EQ(expected, wire);
  EXPECT_EQ(sample_info(), SourceInfo::read(wire.data()));
}

TEST(SourceInfoBytes, StreamIdKeepsAtMost63Characters) {
  SourceInfo s;
  s.stream_id = std::string(70, 'x');
  bytes_t wire(SourceInfo::kWireSize, 0xAA);
  s.write(wire.data());
  // The id field is the 64 bytes from 176 to 239. The writer cuts the id at 63 so that the last
  // byte is always a NUL.
  EXPECT_EQ(bytes_t(63, 'x'), bytes_t(wire.begin() + 176, wire.begin() + 239));
  EXPECT_EQ(0, wire[239]);
  EXPECT_EQ(std::string(63, 'x'), SourceInfo::read(wire.data()).stream_id);

  // A peer's record whose id fills all 64 bytes is read without running past them.
  std::memset(wire.data() + 176, 'y', 64);
  EXPECT_EQ(std::string(64, 'y'), SourceInfo::read(wire.data()).stream_id);
}

TEST(PacketRate, Clamps) {
  struct row {
    int32_t code, live, vod;
  };
  // Both limits turn 0 into 1024 and let negative codes through unchanged. They differ at the top:
  // live stops at 8192, vod at 32768, so 9000 becomes 8192 for one and stays 9000 for the other.
  const row rows[] = {
      {0, 1024, 1024},
      {1, 1, 1},
      {-5, -5, -5},
      {8192, 8192, 8192},
      {8193, 8192, 8193},
      {9000, 8192, 9000},
      {32768, 8192, 32768},
      {32769, 8192, 32768},
      {INT32_MIN, INT32_MIN, INT32_MIN},
  };
  for (const row& r : rows) {
    EXPECT_EQ(r.live, get_max_packet_rate(r.code)) << r.code;
    EXPECT_EQ(r.vod, get_max_vod_packet_rate(r.code)) << r.code;
  }
}

}  // namespace
