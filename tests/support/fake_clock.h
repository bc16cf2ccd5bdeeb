#ifndef RELAYKEEPER_TESTS_SUPPORT_FAKE_CLOCK_H
#define RELAYKEEPER_TESTS_SUPPORT_FAKE_CLOCK_H

#include <cstdint>

// Drives the process's clocks by hand while it lives: Utils::TimeUtils reads them through
// clock_source, which every test program links from fake_clock.cpp instead of the system's
// (the server and the tools have no such hook). Without a fake_clock the system's clocks are
// read. The monotonic reading and the UTC reading start together; advance moves both, as
// time passing does, and step_utc moves only UTC, as setting the system time does.
//
// Owner: one test at a time (a second one at once is a test error and aborts). Threads: any;
// the readings are guarded by a mutex (the target has no lock-free 64-bit atomic).
class fake_clock {
 public:
  static constexpr int64_t kDefaultStart = 1700000000000000LL;
  static constexpr int64_t kHourUs = 3600LL * 1000000;

  explicit fake_clock(int64_t start_us = kDefaultStart);
  ~fake_clock();

  fake_clock(const fake_clock&) = delete;
  fake_clock& operator=(const fake_clock&) = delete;

  // Both readings jump to `us` plus any UTC step made so far.
  void set(int64_t us);
  void advance(int64_t us);
  void advance_ms(int64_t ms) { advance(ms * 1000); }
  // The system time set forward (positive) or back: the monotonic reading stays.
  void step_utc(int64_t us);
  int64_t monotonic_us() const;
};

#endif
