#ifndef RELAYKEEPER_CORE_MUTEX_H
#define RELAYKEEPER_CORE_MUTEX_H

#include <pthread.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "core/thread_annotations.h"
#include "core/thread_checks.h"

class condition;

// A std::mutex the thread-safety analysis knows as a lock, so that members can be
// GUARDED_BY it and functions can REQUIRE it. Take it with mutex_lock (core/mutex_lock.h);
// lock and unlock are for that class. A condition (core/condition.h) waits on it.
//
// Where threads are checked (core/thread_checks.h) it remembers the thread that holds it, so
// that assert_held can tell; a function that REQUIRES the lock but is reached through a path
// the analysis cannot follow (a callback, a virtual call) asserts it at its entry.
//
// Owner: the object whose members it guards. Threads: any.
class CAPABILITY("mutex") mutex {
 public:
  mutex() = default;
  mutex(const mutex&) = delete;
  mutex& operator=(const mutex&) = delete;

  void lock() ACQUIRE() {
    m_mutex.lock();
    taken();
  }
  void unlock() RELEASE() {
    released();
    m_mutex.unlock();
  }

  // Stops the process unless the calling thread holds the lock (checking builds only; in a
  // release build it is nothing). Tells the analysis that the lock is held from here on.
  void assert_held() const ASSERT_CAPABILITY(this) {
#if RK_CHECKING_THREADS
    if (m_owner.load(std::memory_order_relaxed) != std::this_thread::get_id())
      thread_rule_broken("a mutex is not held by the thread that needs it");
#endif
  }

 private:
  // A condition's wait lets the lock go and takes it again inside pthread_cond_wait, on the
  // handle itself, and says so through taken and released.
  friend class condition;
  pthread_mutex_t* native_handle() { return m_mutex.native_handle(); }

  void taken() {
#if RK_CHECKING_THREADS
    m_owner.store(std::this_thread::get_id(), std::memory_order_relaxed);
#endif
  }
  void released() {
#if RK_CHECKING_THREADS
    m_owner.store(std::thread::id(), std::memory_order_relaxed);
#endif
  }

  std::mutex m_mutex;
#if RK_CHECKING_THREADS
  // The holder, written only by it; another thread's read may see a stale holder but never
  // its own id, so assert_held is exact for the caller.
  std::atomic<std::thread::id> m_owner{};
#endif
};

#endif
