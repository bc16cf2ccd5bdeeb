#ifndef RELAYKEEPER_CORE_SHARED_MUTEX_H
#define RELAYKEEPER_CORE_SHARED_MUTEX_H

#include <shared_mutex>

#include "core/thread_annotations.h"

// A std::shared_mutex the thread-safety analysis knows as a lock: readers hold it together
// (reader_lock, core/reader_lock.h), a writer alone (writer_lock, core/writer_lock.h). A
// member GUARDED_BY it is read under either and written only under the writer's side.
//
// Owner: the object whose members it guards. Threads: any.
class CAPABILITY("mutex") shared_mutex {
 public:
  shared_mutex() = default;
  shared_mutex(const shared_mutex&) = delete;
  shared_mutex& operator=(const shared_mutex&) = delete;

  void lock() ACQUIRE() { m_mutex.lock(); }
  void unlock() RELEASE() { m_mutex.unlock(); }
  void lock_shared() ACQUIRE_SHARED() { m_mutex.lock_shared(); }
  void unlock_shared() RELEASE_SHARED() { m_mutex.unlock_shared(); }

 private:
  std::shared_mutex m_mutex;
};

#endif
