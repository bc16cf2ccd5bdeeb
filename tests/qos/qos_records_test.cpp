/*
 * Pins the byte layout of three fixed-size records: each is written into a buffer of its
 * kWireSize, compared with literal bytes and read back. Fields are little-endian without padding,
 * so the settings take 4 + 4 + 4 + 1 = 13 bytes and either statistics record 5 x 4 = 20.
 */
#include <gtest/gtest.h>

#include "qos/ArqSendStats.h"
#include "qos/NetSendStats.h"
#include "qos/QoSSettings.h"
#include "support/qos_test_support.h"

namespace {

TEST(QoSSettingsWire, FieldsTravelLittleEndianInOrder) {
  QoSSettings s;
  s.max_latency = 8000;  // 00 00 1F 40
  s.rtt = 0x01020304;
  // Each byte is above 0x7F, so a read that sign-extended single bytes would not give this value
  // back.
  s.jitter = 0xA0B0C0D0;
  s.extra = 0x7F;
  bytes_t wire(QoSSettings::kWireSize);
  s.write(wire.data());
  EXPECT_EQ(wire, hex("40 1F 00 00  04 03 02 01  D0 C0 B0 A0  7F"));
  EXPECT_EQ(QoSSettings::read(wire.data()), s);
}

TEST(QoSSettingsWire, ReadsFromAnyAddress) {
  // The record stands at offset 12 of the download request, after a 12-byte header; read
  // it one byte further on as well, where no 32-bit field is aligned.
  const bytes_t wire = hex("00  E8 03 00 00  50 00 00 00  00 00 00 00  01");
  // Skips the leading 00, which only shifts the record; E8 03 00 00 is then 0x03E8 = 1000.
  const QoSSettings s = QoSSettings::read(wire.data() + 1);
  EXPECT_EQ(s.max_latency, 1000u);
  EXPECT_EQ(s.rtt, 80u);
  EXPECT_EQ(s.jitter, 0u);
  EXPECT_EQ(s.extra, 1u);
}

TEST(NetSendStatsWire, FiveWordsInOrder) {
  NetSendStats s;
  s.packets = 1;
  s.bitrate = 0x00010203;
  s.packet_rate = 300;
  s.reserved = 0;
  s.kbytes = 0xFFFFFFFE;
  bytes_t wire(NetSendStats::kWireSize);
  s.write(wire.data());
  EXPECT_EQ(wire, hex("01 00 00 00  03 02 01 00  2C 01 00 00  00 00 00 00  FE FF FF FF"));
  EXPECT_EQ(NetSendStats::read(wire.data()), s);
  NetSendStats other = s;
  // Only the last word differs, so the comparison has to reach the end of the record.
  other.kbytes = 0;
  EXPECT_NE(other, s);
}

TEST(ArqSendStatsWire, FiveWordsInOrder) {
  ArqSendStats s;
  s.retransmitted = 7;
  s.missing = 0x100;
  s.max_burst = 2;
  s.reserved = 0;
  s.expired = 0x12345678;
  bytes_t wire(ArqSendStats::kWireSize);
  s.write(wire.data());
  EXPECT_EQ(wire, hex("07 00 00 00  00 01 00 00  02 00 00 00  00 00 00 00  78 56 34 12"));
  EXPECT_EQ(ArqSendStats::read(wire.data()), s);
  ArqSendStats other = s;
  other.missing = 0;
  EXPECT_NE(other, s);
}

}  // namespace
