#ifndef RELAYKEEPER_CORE_MUTEX_H
#define RELAYKEEPER_CORE_MUTEX_H

#include <mutex>

#include "core/thread_annotations.h"

// A std::mutex the thread-safety analysis knows as a lock, so that members can be
// GUARDED_BY it and functions can REQUIRE it. Take it with mutex_lock (core/mutex_lock.h);
// lock and unlock are for that class.
//
// Owner: the object whose members it guards. Threads: any.
class CAPABILITY("mutex") mutex {
 public:
  mutex() = default;
  mutex(const mutex&) = delete;
  mutex& operator=(const mutex&) = delete;

  void lock() ACQUIRE() { m_mutex.lock(); }
  void unlock() RELEASE() { m_mutex.unlock(); }

 private:
  std::mutex m_mutex;
};

#endif
