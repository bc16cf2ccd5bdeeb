#ifndef RELAYKEEPER_CORE_THREAD_CHECKER_H
#define RELAYKEEPER_CORE_THREAD_CHECKER_H

#include <atomic>
#include <thread>

#include "core/thread_checks.h"

// The run-time form of "this thread only": a member that an object touches from one thread
// without a lock holds a thread_checker and calls assert_on_thread at each use. The first
// call binds it to its thread; a call from another thread stops the process (checking builds
// only, core/thread_checks.h; in a release build it holds and does nothing). detach hands the
// object over: the next call binds it again.
//
// Owner: the object whose thread rule it checks. Threads: any.
class thread_checker {
 public:
  thread_checker() = default;
  thread_checker(const thread_checker&) = delete;
  thread_checker& operator=(const thread_checker&) = delete;

  void assert_on_thread() {
#if RK_CHECKING_THREADS
    const std::thread::id self = std::this_thread::get_id();
    std::thread::id bound;
    if (!m_thread.compare_exchange_strong(bound, self, std::memory_order_relaxed) &&
        bound != self)
      thread_rule_broken("an object of one thread is used from another");
#endif
  }

  void detach() {
#if RK_CHECKING_THREADS
    m_thread.store(std::thread::id(), std::memory_order_relaxed);
#endif
  }

 private:
#if RK_CHECKING_THREADS
  std::atomic<std::thread::id> m_thread{};  // no thread: the next call binds it
#endif
};

#endif
