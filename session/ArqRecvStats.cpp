/*
 * Reads, writes and compares the statistics through one table of member pointers, so the three
 * operations share the same fields in the same order.
 */
#include "session/ArqRecvStats.h"

#include "qos/word_record.h"

namespace {

// Wire order of the words.
constexpr uint32_t ArqRecvStats::*kFields[] = {
    &ArqRecvStats::dropped,   &ArqRecvStats::word1,     &ArqRecvStats::word2,
    &ArqRecvStats::word3,     &ArqRecvStats::word4,     &ArqRecvStats::word5,
    &ArqRecvStats::recovered, &ArqRecvStats::duplicate,
};
// Eight entries of 4 bytes give 32; changing the table or kWireSize alone stops the build.
static_assert(sizeof kFields / sizeof kFields[0] * 4 == ArqRecvStats::kWireSize, "wire size");

}  // namespace

ArqRecvStats ArqRecvStats::read(const uint8_t* p) {
  ArqRecvStats s;
  word_record::read(s, kFields, p);
  return s;
}

void ArqRecvStats::write(uint8_t* p) const { word_record::write(*this, kFields, p); }

bool operator==(const ArqRecvStats& a, const ArqRecvStats& b) {
  return word_record::equal(a, b, kFields);
}
