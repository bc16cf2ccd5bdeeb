/*
 * Wraps a pthread condition variable bound to the monotonic clock. A relative timeout becomes an
 * absolute deadline once, in deadline_after, and wait_until then sleeps against it. A caller that
 * loops should therefore keep one deadline, since each wait_for starts its timeout afresh.
 */
#include "core/condition.h"

#include <cerrno>
#include <cstdint>
#include <limits>
#include <system_error>

namespace {

constexpr int64_t kNanosPerSecond = 1000000000;

void check(int rc, const char* what) {
  if (rc != 0) throw std::system_error(rc, std::generic_category(), what);
}

}  // namespace

condition::condition() {
  pthread_condattr_t attr;
  check(pthread_condattr_init(&attr), "pthread_condattr_init");
  const int rc = pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
  if (rc == 0) check(pthread_cond_init(&m_cond, &attr), "pthread_cond_init");
  pthread_condattr_destroy(&attr);
  check(rc, "pthread_condattr_setclock");
}

condition::~condition() { pthread_cond_destroy(&m_cond); }

void condition::wait(mutex& m) {
  // Called while this thread still holds the mutex; taken follows once pthread_cond_wait has
  // locked it again.
  m.released();
  pthread_cond_wait(&m_cond, m.native_handle());
  m.taken();
}

bool condition::wait_until(mutex& m, const timespec& deadline) {
  m.released();
  const int rc = pthread_cond_timedwait(&m_cond, m.native_handle(), &deadline);
  m.taken();
  return rc != ETIMEDOUT;
}

bool condition::wait_for(mutex& m, std::chrono::nanoseconds timeout) {
  return wait_until(m, deadline_after(timeout));
}

void condition::notify_one() { pthread_cond_signal(&m_cond); }

void condition::notify_all() { pthread_cond_broadcast(&m_cond); }

timespec condition::deadline_after(std::chrono::nanoseconds after) {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return deadline_after(now, after);
}

timespec condition::deadline_after(const timespec& now, std::chrono::nanoseconds after) {
  if (after.count() <= 0) return now;
  const int64_t max_seconds = std::numeric_limits<time_t>::max();
  int64_t seconds = after.count() / kNanosPerSecond;
  int64_t nanos = now.tv_nsec + after.count() % kNanosPerSecond;
  // Both parts are below one second, so one carry is enough: 0.7 s plus 1.6 s gives 1.3 s of
  // nanoseconds, kept as 0.3 with seconds raised to 2.
  if (nanos >= kNanosPerSecond) {
    nanos -= kNanosPerSecond;
    ++seconds;
  }
  timespec deadline;
  // Compared by subtraction, before any narrowing to time_t: with 32 bits and now at 100 s, more
  // than 2147483547 seconds is clamped.
  if (seconds > max_seconds - now.tv_sec) {
    deadline.tv_sec = std::numeric_limits<time_t>::max();
    deadline.tv_nsec = kNanosPerSecond - 1;
  } else {
    deadline.tv_sec = static_cast<time_t>(now.tv_sec + seconds);
    deadline.tv_nsec = static_cast<long>(nanos);
  }
  return deadline;
}
