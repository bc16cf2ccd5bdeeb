#ifndef RELAYKEEPER_CORE_CONDITION_H
#define RELAYKEEPER_CORE_CONDITION_H

#include <pthread.h>
#include <time.h>

#include <chrono>

#include "core/mutex.h"
#include "core/thread_annotations.h"

// A condition variable on a mutex of core/mutex.h: a thread that holds the mutex waits,
// letting it go meanwhile, until another thread notifies it or a deadline passes, and holds
// the mutex again when the wait returns. A wait may also return for no reason, so the caller
// waits in a loop on its own guarded state; every wait on one condition uses the same mutex.
//
// Timed waits run on CLOCK_MONOTONIC whatever the C library: the condition is made with
// pthread_condattr_setclock and waits with pthread_cond_timedwait on a monotonic deadline.
// std::condition_variable::wait_for falls back to the wall clock where the C library has no
// pthread_cond_clockwait (uClibc, the target's), and a wall clock set back at the first time
// sync would then hold a waiting thread for as long as the clock went back.
//
// Owner: the object whose mutex it waits on. Threads: any.
class condition {
 public:
  condition();
  ~condition();
  condition(const condition&) = delete;
  condition& operator=(const condition&) = delete;

  void wait(mutex& m) REQUIRES(m);
  // Waits until notified or until the monotonic clock reaches `deadline`; false when the
  // deadline passed.
  bool wait_until(mutex& m, const timespec& deadline) REQUIRES(m);
  // Waits until notified or `timeout` has passed on the monotonic clock; false when it passed.
  bool wait_for(mutex& m, std::chrono::nanoseconds timeout) REQUIRES(m);

  void notify_one();
  void notify_all();

  // The monotonic clock's reading `after` from now, as wait_until takes it.
  static timespec deadline_after(std::chrono::nanoseconds after);
  // `now` plus `after` (nothing when not positive), held at the largest time a timespec holds
  // rather than wrapping into the past (time_t is 32 bits on the target).
  static timespec deadline_after(const timespec& now, std::chrono::nanoseconds after);

 private:
  pthread_cond_t m_cond;
};

#endif
