#ifndef RELAYKEEPER_SESSION_ARQ_HISTOGRAM_H
#define RELAYKEEPER_SESSION_ARQ_HISTOGRAM_H

#include <cstdint>
#include <vector>

class CBuffer;

// V2_ARQ_HISTOGRAM from the receiver: the SessionMessage, at 12 a count n, from 16 n
// 16-bit values. No reply.
struct arq_histogram {
  static constexpr unsigned kHeaderSize = 16;

  // The values; false (and values untouched) when the count or the values did not all
  // arrive. Sizes are compared in 64 bits, so no count wraps into a small one.
  static bool read(const CBuffer* buf, std::vector<uint16_t>& values);
};

#endif
