#ifndef RELAYKEEPER_CORE_VARIABLE_CLOCK_H
#define RELAYKEEPER_CORE_VARIABLE_CLOCK_H

#include <cstdint>

// A millisecond clock with a rate factor; the file sources pace, pause and resume by it. It
// runs on the monotonic clock, so a change of the system time neither bursts nor stalls a
// stream.
//
// Owner: its file source. Threads: any; nothing locks.
class variable_clock {
 public:
  variable_clock();
  virtual ~variable_clock() = default;

  int64_t now() const;

 private:
  static int64_t real_ms();

  double m_rate = 1.0;
  int64_t m_base_value;
  int64_t m_base_real;
};

#endif
