#include "core/log_flusher.h"

#include <chrono>

#include "core/LogWriter.h"
#include "core/log_throttle.h"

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
    std::lock_guard<std::mutex> hold(m_lock);
    m_stopping = true;
  }
  m_wake.notify_all();
  m_thread.join();
}

void log_flusher::run() {
  std::unique_lock<std::mutex> hold(m_lock);
  while (!m_wake.wait_for(hold, kPeriod, [this] { return m_stopping; })) {
    hold.unlock();
    pass();
    hold.lock();
  }
  hold.unlock();
  pass();
}
