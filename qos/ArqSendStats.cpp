/*
 * One table of member pointers drives reading, writing and comparing, so the three cannot disagree
 * on the order of the words.
 */
#include "qos/ArqSendStats.h"

#include "qos/word_record.h"

namespace {

// Wire order of the words.
constexpr uint32_t ArqSendStats::*kFields[] = {
    &ArqSendStats::retransmitted, &ArqSendStats::missing, &ArqSendStats::max_burst,
    &ArqSendStats::reserved,      &ArqSendStats::expired,
};
// Five pointers of 4 bytes each make 20; changing the table without kWireSize stops the build.
static_assert(sizeof kFields / sizeof kFields[0] * 4 == ArqSendStats::kWireSize, "wire size");

}  // namespace

ArqSendStats ArqSendStats::read(const uint8_t* p) {
  ArqSendStats s;
  word_record::read(s, kFields, p);
  return s;
}

void ArqSendStats::write(uint8_t* p) const { word_record::write(*this, kFields, p); }

bool operator==(const ArqSendStats& a, const ArqSendStats& b) {
  return word_record::equal(a, b, kFields);
}
