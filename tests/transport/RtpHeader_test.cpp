/*
 * Checks that the 12-byte header view writes and reads its kind, sequence number and SSRC as
 * little-endian bytes on the wire. One table of cases serves both directions: fields set in host
 * order must become the listed bytes after endian_fix(), and those bytes must give the fields back
 * after the same call. The view works in place on memory the test owns, so the tests also look at
 * the bytes around the header.
 */
#include "transport/RtpHeader.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include <gtest/gtest.h>

namespace {

using bytes12 = std::array<uint8_t, 12>;

// One header in both forms: kind, seq and ssrc in host order, and wire as the exact bytes they
// must become. Kind sits at bytes 2-3, seq at 4-7 and ssrc at 8-11, lowest byte first.
struct session_case {
  const char* name;
  uint16_t kind;
  uint32_t seq;
  uint32_t ssrc;
  bytes12 wire;
};

// Session headers as they leave: written in host order, converted once, then sent.
// clang-format off
const session_case kSessionCases[] = {
    {"request, resend", MSG_REQUEST_RESEND, 1, 0x11223344,
     {0x80, 0x60, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x44, 0x33, 0x22, 0x11}},
    {"its answer", MSG_REPLY_RESEND, 1, 0x11223344,
     {0x80, 0x60, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00, 0x44, 0x33, 0x22, 0x11}},
    {"one-way, no ssrc yet", MSG_ONE_WAY, 5, 0,
     {0x80, 0x60, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
    {"request", MSG_REQUEST, 0x01020304, 0xA0B0C0D0,
     {0x80, 0x60, 0x02, 0x00, 0x04, 0x03, 0x02, 0x01, 0xD0, 0xC0, 0xB0, 0xA0}},
    {"reply, last number", MSG_REPLY, 0xFFFFFFFF, 1,
     {0x80, 0x60, 0x04, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x00, 0x00, 0x00}},
    {"answer to kind 256", 258, 7, 0,
     {0x80, 0x60, 0x02, 0x01, 0x07, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
};
// clang-format on

TEST(RtpHeader, SessionHeadersTravelLittleEndian) {
  for (const session_case& c : kSessionCases) {
    SCOPED_TRACE(c.name);
    bytes12 buf;
    buf.fill(0xEE);  // stale bytes must not survive the write
    RtpHeader h(buf.data());
    h.set_session(c.kind, c.seq, c.ssrc);
    // The getters are read before endian_fix(), while the fields are still in host order;
    // afterwards the buffer is only compared as bytes.
    EXPECT_EQ(h.msg_type(), c.kind);
    EXPECT_EQ(h.msg_seq(), c.seq);
    EXPECT_EQ(h.ssrc(), c.ssrc);
    h.endian_fix();
    EXPECT_EQ(buf, c.wire);
  }
}

TEST(RtpHeader, ReceivedHeadersReadInHostOrder) {
  for (const session_case& c : kSessionCases) {
    SCOPED_TRACE(c.name);
    // A copy, because endian_fix() rewrites the buffer in place and the table is const.
    bytes12 buf = c.wire;
    RtpHeader h(buf.data());
    h.endian_fix();
    EXPECT_EQ(h.payload_type(), RTP_PT_SESSION);
    EXPECT_EQ(h.msg_type(), c.kind);
    EXPECT_EQ(h.msg_seq(), c.seq);
    EXPECT_EQ(h.ssrc(), c.ssrc);
  }
}

TEST(RtpHeader, BigEndianKindIsKind256) {
  // Bytes 2-3 are 00 01, so the little-endian kind is 0x00 + (0x01 << 8) = 256, not 1.
  bytes12 buf = {0x80, 0x60, 0x00, 0x01, 0x01, 0x00, 0x00, 0x00, 0x44, 0x33, 0x22, 0x11};
  RtpHeader h(buf.data());
  h.endian_fix();
  EXPECT_EQ(h.msg_type(), 256);
  EXPECT_NE(h.msg_type(), MSG_REQUEST_RESEND);
  EXPECT_EQ(static_cast<uint16_t>(h.msg_type() + 2), 258);
}

TEST(RtpHeader, EndianFixIsItsOwnInverseAndTouchesOnlyTheNumbers) {
  std::array<uint8_t, 16> buf = {0x81, 0xE1, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14};
  const auto original = buf;
  RtpHeader h(buf.data());
  h.endian_fix();
  EXPECT_EQ(buf[0], 0x81);
  EXPECT_EQ(buf[1], 0xE1);
  // Bytes 12 to 15 lie behind the header and must stay as they were.
  for (int i = 12; i < 16; ++i) EXPECT_EQ(buf[i], original[i]) << "byte " << i;
  EXPECT_EQ(h.msg_type(), 0x0201);
  EXPECT_EQ(h.msg_seq(), 0x06050403u);
  EXPECT_EQ(h.ssrc(), 0x0A090807u);
  h.endian_fix();
  EXPECT_EQ(buf, original);
}

TEST(RtpHeader, ViewStartsAtTheBuffersValidBytes) {
  CBuffer buf(32);
  std::fill(buf.data, buf.data + 32, 0xEE);
  // With offset 4 the header fills data[4] to data[15], so data[3] and data[16] are the neighbours
  // that must keep 0xEE.
  buf.offset = 4;
  RtpHeader h(&buf);
  h.set_session(MSG_REQUEST_RESEND, 1, 0x11223344);
  h.endian_fix();
  const bytes12 wire = {0x80, 0x60, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x44, 0x33, 0x22, 0x11};
  EXPECT_TRUE(std::equal(wire.begin(), wire.end(), buf.data + 4));
  EXPECT_EQ(buf.data[3], 0xEE);
  EXPECT_EQ(buf.data[16], 0xEE);
}

TEST(RtpHeader, PayloadTypeIgnoresTheMarkerBit) {
  const struct {
    uint8_t byte1;
    uint8_t type;
  } cases[] = {
      {0x60, RTP_PT_SESSION},     {0xE0, RTP_PT_SESSION}, {0xE1, RTP_PT_PROGRESSIVE},
      {0x61, RTP_PT_PROGRESSIVE}, {0x56, RTP_PT_MEDIA},   {0xD8, RTP_PT_ARQ},
  };
  // The top bit of byte 1 is the marker: 0xE0 and 0x60 both give type 0x60, and 0xD8 gives 0x58.
  for (const auto& c : cases) {
    bytes12 buf{};
    buf[1] = c.byte1;
    EXPECT_EQ(RtpHeader(buf.data()).payload_type(), c.type) << int(c.byte1);
  }
}

// Literal numbers are compared here because tests that use a constant on both sides would still
// pass if its value changed.
TEST(RtpHeader, WireValuesOfKindsAndPayloadTypes) {
  EXPECT_EQ(MSG_ONE_WAY, 0);
  EXPECT_EQ(MSG_REQUEST_RESEND, 1);
  EXPECT_EQ(MSG_REQUEST, 2);
  EXPECT_EQ(MSG_REPLY_RESEND, 3);
  EXPECT_EQ(MSG_REPLY, 4);
  EXPECT_EQ(RTP_PT_MEDIA, 0x56);
  EXPECT_EQ(RTP_PT_ARQ, 0x58);
  EXPECT_EQ(RTP_PT_SESSION, 0x60);
  EXPECT_EQ(RTP_PT_PROGRESSIVE, 0x61);
}

}  // namespace
