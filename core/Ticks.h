#ifndef RELAYKEEPER_CORE_TICKS_H
#define RELAYKEEPER_CORE_TICKS_H

#include <cstdint>

// A counter at a chosen rate (90 kHz for media time stamps), counted from one start
// instant shared by the whole process: the moment the first Ticks was built. It runs on the
// monotonic clock, so a receiver sees the count go on at its rate whatever the system time
// does: setting the clock must not make the media time stamps jump.
//
// Owner: shared pointers (the server, each QoS sender). Threads: any; nothing locks.
class Ticks {
 public:
  explicit Ticks(unsigned long long rate);

  int64_t GetLocalCount() const;
  uint32_t GetLocal32LCount() const { return static_cast<uint32_t>(GetLocalCount()); }

  uint64_t numerator() const { return m_numerator; }
  uint64_t denominator() const { return m_denominator; }

  // The shared start instant in microseconds; 0 until the first Ticks is built.
  static int64_t base();

 private:
  uint64_t m_numerator;
  uint64_t m_denominator;
};

#endif
