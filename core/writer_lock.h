#ifndef RELAYKEEPER_CORE_WRITER_LOCK_H
#define RELAYKEEPER_CORE_WRITER_LOCK_H

#include "core/shared_mutex.h"
#include "core/thread_annotations.h"

// Holds a shared_mutex (core/shared_mutex.h) alone from construction to destruction, as
// std::unique_lock does, and tells the thread-safety analysis so.
//
// Owner: the scope that made it. Threads: the one that made it.
class SCOPED_CAPABILITY writer_lock {
 public:
  explicit writer_lock(shared_mutex& m) ACQUIRE(m) : m_mutex(m) { m_mutex.lock(); }
  ~writer_lock() RELEASE() { m_mutex.unlock(); }

  writer_lock(const writer_lock&) = delete;
  writer_lock& operator=(const writer_lock&) = delete;

 private:
  shared_mutex& m_mutex;
};

#endif
