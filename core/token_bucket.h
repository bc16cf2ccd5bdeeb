#ifndef RELAYKEEPER_CORE_TOKEN_BUCKET_H
#define RELAYKEEPER_CORE_TOKEN_BUCKET_H

#include <cstdint>

// A budget of events spread evenly over time: `per_second` tokens come in at an even pace,
// at most `burst` of them wait unused, and each event takes one. Under a flood the events
// let through are spread over the whole second, where a count that restarts each second
// spends the second's budget on whoever comes in its first milliseconds. In any one second
// at most burst + per_second events pass. It starts full.
//
// Counts in thousandths of a token in 64-bit integers, so no rounding drifts and every
// target counts alike.
//
// Owner: whoever holds it. Threads: one at a time; the owner's lock keeps the others out.
class token_bucket {
 public:
  token_bucket(uint32_t per_second, uint32_t burst);

  // Takes a token when there is one at now_ms (any monotonic clock in milliseconds); false
  // when the bucket is empty. A clock that goes back adds nothing.
  bool take(int64_t now_ms);

 private:
  void refill(int64_t now_ms);

  const int64_t m_per_ms;    // thousandths of a token that come in each millisecond
  const int64_t m_capacity;  // thousandths of a token
  int64_t m_level;           // thousandths of a token
  bool m_started = false;
  int64_t m_last_ms = 0;  // when the level was last brought up to date
};

#endif
