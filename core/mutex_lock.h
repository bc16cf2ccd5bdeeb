#ifndef RELAYKEEPER_CORE_MUTEX_LOCK_H
#define RELAYKEEPER_CORE_MUTEX_LOCK_H

#include "core/mutex.h"
#include "core/thread_annotations.h"

// Holds a mutex (core/mutex.h) from construction to destruction, as std::unique_lock does,
// and tells the thread-safety analysis so. unlock lets it go early, for a call that must
// run without it; lock takes it again.
//
// Owner: the scope that made it. Threads: the one that made it.
class SCOPED_CAPABILITY mutex_lock {
 public:
  explicit mutex_lock(mutex& m) ACQUIRE(m) : m_mutex(m) { m_mutex.lock(); }
  ~mutex_lock() RELEASE() {
    if (m_held) m_mutex.unlock();
  }

  mutex_lock(const mutex_lock&) = delete;
  mutex_lock& operator=(const mutex_lock&) = delete;

  void unlock() RELEASE() {
    m_mutex.unlock();
    m_held = false;
  }
  void lock() ACQUIRE() {
    m_mutex.lock();
    m_held = true;
  }

 private:
  mutex& m_mutex;
  bool m_held = true;
};

#endif
