/*
 * Converts the send statistics to and from their wire words and compares them, all through one
 * table of member pointers, so that the three operations cover the same fields.
 */
#include "qos/NetSendStats.h"

#include "qos/word_record.h"

namespace {

// Wire order of the words.
constexpr uint32_t NetSendStats::*kFields[] = {
    &NetSendStats::packets,  &NetSendStats::bitrate, &NetSendStats::packet_rate,
    &NetSendStats::reserved, &NetSendStats::kbytes,
};
// Five fields of 4 bytes make 20; a field added to the table alone stops the build here.
static_assert(sizeof kFields / sizeof kFields[0] * 4 == NetSendStats::kWireSize, "wire size");

}  // namespace

NetSendStats NetSendStats::read(const uint8_t* p) {
  NetSendStats s;
  word_record::read(s, kFields, p);
  return s;
}

void NetSendStats::write(uint8_t* p) const { word_record::write(*this, kFields, p); }

bool operator==(const NetSendStats& a, const NetSendStats& b) {
  return word_record::equal(a, b, kFields);
}
