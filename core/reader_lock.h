#ifndef RELAYKEEPER_CORE_READER_LOCK_H
#define RELAYKEEPER_CORE_READER_LOCK_H

#include "core/shared_mutex.h"
#include "core/thread_annotations.h"

// Holds the shared side of a shared_mutex (core/shared_mutex.h) from construction to
// destruction, as std::shared_lock does, and tells the thread-safety analysis so.
//
// Owner: the scope that made it. Threads: the one that made it.
class SCOPED_CAPABILITY reader_lock {
 public:
  explicit reader_lock(shared_mutex& m) ACQUIRE_SHARED(m) : m_mutex(m) { m_mutex.lock_shared(); }
  ~reader_lock() RELEASE() { m_mutex.unlock_shared(); }

  reader_lock(const reader_lock&) = delete;
  reader_lock& operator=(const reader_lock&) = delete;

 private:
  shared_mutex& m_mutex;
};

#endif
