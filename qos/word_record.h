#ifndef RELAYKEEPER_QOS_WORD_RECORD_H
#define RELAYKEEPER_QOS_WORD_RECORD_H

#include <cstddef>
#include <cstdint>

#include "core/byte_order.h"

// Codec of a record made of 32-bit words that travel little-endian, one after the other, in
// the order the record's field list gives.
namespace word_record {

template <class R, std::size_t N>
void read(R& record, uint32_t R::*const (&fields)[N], const uint8_t* p) {
  for (std::size_t i = 0; i < N; ++i) record.*fields[i] = byte_order::load_le32(p + 4 * i);
}

template <class R, std::size_t N>
void write(const R& record, uint32_t R::*const (&fields)[N], uint8_t* p) {
  for (std::size_t i = 0; i < N; ++i) byte_order::store_le32(p + 4 * i, record.*fields[i]);
}

template <class R, std::size_t N>
bool equal(const R& a, const R& b, uint32_t R::*const (&fields)[N]) {
  for (std::size_t i = 0; i < N; ++i) {
    if (a.*fields[i] != b.*fields[i]) return false;
  }
  return true;
}

}  // namespace word_record

#endif
