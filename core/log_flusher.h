#ifndef RELAYKEEPER_CORE_LOG_FLUSHER_H
#define RELAYKEEPER_CORE_LOG_FLUSHER_H

#include <thread>

#include "core/condition.h"
#include "core/mutex.h"

// The log's housekeeping, once a second on a thread of its own: writes out what the log
// file's buffer holds, so that a line reaches the file within about a second however quiet
// the log is, and writes the counts of throttled lines whose minute has ended
// (log_throttle::close_windows).
//
// Owner: the program's entry, from after the process detached (a thread does not survive
// the fork) until logging ends. Threads: its own; construction and destruction on the
// owner's. Lock order: the throttle registry's lock, then the logging lock's shared side;
// its own lock is taken with neither (a pass runs without it).
class log_flusher {
 public:
  log_flusher();
  virtual ~log_flusher();  // the last pass runs before it returns

  log_flusher(const log_flusher&) = delete;
  log_flusher& operator=(const log_flusher&) = delete;

 private:
  void run() EXCLUDES(m_lock);

  mutex m_lock;
  condition m_wake;  // the destructor asks the thread to stop
  bool m_stopping GUARDED_BY(m_lock) = false;
  std::thread m_thread;
};

#endif
