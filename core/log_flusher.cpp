#include "core/log_flusher.h"

#include <chrono>

#include "core/LogWriter.h"
#include "core/log_throttle.h"
#include "core/mutex_lock.h"

namespace {

constexpr std::chrono::seconds kPeriod(1);

void pass() {
  log_throttle::close_windows();
  flush_log();
}

}  // namespace

log_flusher::log_flusher() : m_thread([this] { run(); }) {}

log_flusher::~log_flusher() {
  {
    mutex_lock hold(m_lock);
    m_stopping = true;
  }
  m_wake.notify_all();
  m_thread.join();
}

// A pass a period, the period measured on the monotonic clock: a wall clock set back would
// otherwise hold the log's lines back for as long as it went back.
void log_flusher::run() {
  mutex_lock hold(m_lock);
  while (!m_stopping) {
    const timespec deadline = condition::deadline_after(kPeriod);
    while (!m_stopping && m_wake.wait_until(m_lock, deadline)) {
    }
    if (m_stopping) break;
    hold.unlock();
    pass();
    hold.lock();
  }
  hold.unlock();
  pass();
}
