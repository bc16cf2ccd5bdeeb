#ifndef RELAYKEEPER_TESTS_CORE_FAKE_CLOCK_H
#define RELAYKEEPER_TESTS_CORE_FAKE_CLOCK_H

#include <cstdint>

#include "core/TimeUtils.h"

// Stands in for the wall clock of Utils::TimeUtils while it lives; time moves only when the
// test moves it. Single-threaded tests only: the reading is a plain variable.
class fake_clock {
 public:
  explicit fake_clock(int64_t microseconds) {
    now() = microseconds;
    Utils::TimeUtils::set_clock(&read);
  }
  ~fake_clock() { Utils::TimeUtils::set_clock(nullptr); }

  fake_clock(const fake_clock&) = delete;
  fake_clock& operator=(const fake_clock&) = delete;

  void set(int64_t microseconds) { now() = microseconds; }
  void advance(int64_t microseconds) { now() += microseconds; }

 private:
  static int64_t& now() {
    static int64_t value = 0;
    return value;
  }
  static int64_t read() { return now(); }
};

#endif
