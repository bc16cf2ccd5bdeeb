#include "core/condition.h"

#include <time.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <thread>

#include <gtest/gtest.h>

#include "core/mutex_lock.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;

int64_t ns_of(const timespec& t) {
  return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

timespec monotonic_now() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now;
}

struct deadline_case {
  const char* name;
  timespec now;
  int64_t after_ns;
  timespec expected;
};

constexpr time_t kMaxSeconds = std::numeric_limits<time_t>::max();

const deadline_case kDeadlineCases[] = {
    {"within the second", {5, 100}, 200, {5, 300}},
    {"carries into the next second", {5, 999999999}, 1, {6, 0}},
    {"whole seconds and a carry", {5, 600000000}, 2500000000LL, {8, 100000000}},
    {"zero is now", {7, 42}, 0, {7, 42}},
    {"negative is now", {7, 42}, -5000000000LL, {7, 42}},
    {"held at the largest time, not wrapped into the past",
     {kMaxSeconds - 1, 500000000},
     std::numeric_limits<int64_t>::max(),
     {kMaxSeconds, 999999999}},
    {"a carry onto the largest second", {kMaxSeconds - 1, 999999999}, 1, {kMaxSeconds, 0}},
};

TEST(Condition, DeadlineIsTheMonotonicReadingPlusTheWait) {
  for (const deadline_case& c : kDeadlineCases) {
    const timespec got = condition::deadline_after(c.now, nanoseconds(c.after_ns));
    EXPECT_EQ(got.tv_sec, c.expected.tv_sec) << c.name;
    EXPECT_EQ(got.tv_nsec, c.expected.tv_nsec) << c.name;
  }
}

// The deadline is an absolute reading of CLOCK_MONOTONIC, which counts from boot, far below
// the wall clock's count from 1970: a condition that waited on the wall clock would find the
// deadline long past and return at once.
TEST(Condition, TimedWaitReturnsAtItsMonotonicDeadline) {
  mutex m;
  condition c;
  mutex_lock hold(m);
  const timespec deadline = condition::deadline_after(milliseconds(200));
  while (c.wait_until(m, deadline)) {
  }
  EXPECT_GE(ns_of(monotonic_now()), ns_of(deadline));
}

TEST(Condition, WaitForLastsItsTimeout) {
  mutex m;
  condition c;
  mutex_lock hold(m);
  const int64_t start = ns_of(monotonic_now());
  bool notified = true;
  while (notified && ns_of(monotonic_now()) - start < 150000000) {
    notified = c.wait_for(m, milliseconds(150));
  }
  EXPECT_FALSE(notified);
  EXPECT_GE(ns_of(monotonic_now()) - start, 150000000);
}

TEST(Condition, NotifyWakesAWaiterLongBeforeItsDeadline) {
  mutex m;
  condition c;
  bool ready = false;  // under m
  bool woken_in_time = false;
  std::thread waiter([&] {
    mutex_lock hold(m);
    const timespec deadline = condition::deadline_after(std::chrono::minutes(5));
    while (!ready && c.wait_until(m, deadline)) {
    }
    woken_in_time = ready;
  });
  {
    mutex_lock hold(m);
    ready = true;
  }
  c.notify_all();
  waiter.join();
  EXPECT_TRUE(woken_in_time);
}

// The wait lets the lock go and takes it again: a thread can take it meanwhile, and the
// waiter holds it afterwards as far as assert_held can tell.
TEST(Condition, WaitLetsTheLockGoAndTakesItBack) {
  mutex m;
  condition c;
  int stage = 0;  // under m
  std::thread other([&] {
    mutex_lock hold(m);
    while (stage != 1) c.wait(m);
    stage = 2;
    c.notify_all();
  });
  mutex_lock hold(m);
  stage = 1;
  c.notify_all();
  while (stage != 2) c.wait(m);
  m.assert_held();
  hold.unlock();
  other.join();
}

}  // namespace
