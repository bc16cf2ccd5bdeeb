#ifndef RELAYKEEPER_SESSION_PLAY_RATE_LEASE_H
#define RELAYKEEPER_SESSION_PLAY_RATE_LEASE_H

#include <cstdint>

// The play rate a receiver asked for, held on a lease: the receiver renews it with every
// rate message, and while it fails to, each connection check takes a tenth off the rate.
// A rate that is not a finite number is refused and renews nothing.
//
// Owner: the download sink. Threads: none of its own; the sink calls it under its lock.
// Times are microseconds of the monotonic clock (Utils::TimeUtils).
class play_rate_lease {
 public:
  static constexpr int64_t kLeaseMs = 3500;

  // Starts the lease at `now` with rate 1.0.
  void begin(int64_t now);
  // Takes a new rate and renews the lease. False for NaN or an infinite rate, which changes
  // nothing; `changed` tells whether a taken rate differs from the one held.
  bool renew(float rate, int64_t now, bool& changed);
  // At a connection check: when the lease is more than kLeaseMs whole milliseconds old the rate drops by a tenth
  // (the lease is not renewed, so every later check drops it again). True when it dropped.
  bool decay(int64_t now);

  float rate() const { return m_rate; }

 private:
  float m_rate = 1.0f;
  bool m_leased = false;
  int64_t m_renewed = 0;
};

#endif
