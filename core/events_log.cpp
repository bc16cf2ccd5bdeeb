/*
 * Keeps timestamped messages in one process-wide list, each access under its mutex.
 */
#include "core/events_log.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include "core/mutex_lock.h"

events_log* events_log::instance() {
  static events_log log;
  return &log;
}

events_log::~events_log() = default;

void events_log::add_event(std::string text) {
  const auto now = boost::posix_time::microsec_clock::local_time();
  mutex_lock hold(m_mutex);
  m_events.emplace_back(now, std::move(text));
}

std::list<events_log::event> events_log::get_events() const {
  mutex_lock hold(m_mutex);
  // Copied before the lock is released, so the caller can walk its list without locking.
  return m_events;
}

void events_log::clear_events() {
  mutex_lock hold(m_mutex);
  m_events.clear();
}
