#ifndef RELAYKEEPER_CORE_EVENTS_LOG_H
#define RELAYKEEPER_CORE_EVENTS_LOG_H

#include <list>
#include <string>
#include <utility>

#include <boost/date_time/posix_time/ptime.hpp>

#include "core/mutex.h"

// Operator events (a port that failed to open, a lowered client limit), kept in memory for
// the web pages, oldest first.
//
// Owner: the process (instance). Threads: any (the server's threads add, the HTTP thread
// reads and clears); its lock is a leaf.
class events_log {
 public:
  using event = std::pair<boost::posix_time::ptime, std::string>;

  static events_log* instance();

  void add_event(std::string text);
  std::list<event> get_events() const;
  void clear_events();

  virtual ~events_log();

 private:
  events_log() = default;

  mutable mutex m_mutex;
  std::list<event> m_events GUARDED_BY(m_mutex);
};

#endif
