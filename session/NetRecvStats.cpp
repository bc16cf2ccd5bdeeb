/*
 * Reads, writes and compares the statistics through one table of member pointers; the
 * uninterpreted words are in it too, so they keep their places between the others.
 */
#include "session/NetRecvStats.h"

#include "qos/word_record.h"

namespace {

// Wire order of the words.
constexpr uint32_t NetRecvStats::*kFields[] = {
    &NetRecvStats::word0,   &NetRecvStats::dropped,     &NetRecvStats::duplicates,
    &NetRecvStats::packets, &NetRecvStats::packet_rate, &NetRecvStats::jitter,
    &NetRecvStats::bitrate, &NetRecvStats::word7,       &NetRecvStats::burst_loss,
    &NetRecvStats::word9,
};
// Ten entries of 4 bytes give 40; a new word needs both a table entry and a larger kWireSize.
static_assert(sizeof kFields / sizeof kFields[0] * 4 == NetRecvStats::kWireSize, "wire size");

}  // namespace

NetRecvStats NetRecvStats::read(const uint8_t* p) {
  NetRecvStats s;
  word_record::read(s, kFields, p);
  return s;
}

void NetRecvStats::write(uint8_t* p) const { word_record::write(*this, kFields, p); }

bool operator==(const NetRecvStats& a, const NetRecvStats& b) {
  return word_record::equal(a, b, kFields);
}
