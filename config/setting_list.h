#ifndef RELAYKEEPER_CONFIG_SETTING_LIST_H
#define RELAYKEEPER_CONFIG_SETTING_LIST_H

#include <algorithm>
#include <vector>

#include <boost/optional.hpp>

#include "config/subscriber_list.h"
#include "core/reader_lock.h"
#include "core/writer_lock.h"

// The process-wide entries of one record type and the subscribers to their changes. The I/O
// threads read entries for every request while the HTTP thread changes them, so every access
// takes the list's reader-writer lock and hands out copies; no reference into the entries
// leaves the lock. No two entries are equal by the record type's identity (operator==).
//
// Owner: the process (instance). Threads: any; its lock is a leaf (the subscribers run
// without it).
template <class T>
class setting_list {
 public:
  // Built on first use (safely, when two threads get there at once) and kept until exit.
  static setting_list& instance() {
    static setting_list list;
    return list;
  }

  std::vector<T> entries() const {
    reader_lock lock(m_mutex);
    return m_entries;
  }

  boost::optional<T> first() const {
    reader_lock lock(m_mutex);
    if (m_entries.empty()) return boost::none;
    return m_entries.front();
  }

  // Takes out the entry equal to record, if any, and appends record, so a replaced entry
  // moves to the end. True when an entry was replaced.
  bool replace(const T& record) {
    writer_lock lock(m_mutex);
    const bool replaced = take_out(record);
    m_entries.push_back(record);
    return replaced;
  }

  // True when an entry equal to record was taken out.
  bool erase(const T& record) {
    writer_lock lock(m_mutex);
    return take_out(record);
  }

  subscriber_list<T>& added() { return m_added; }
  subscriber_list<T>& updated() { return m_updated; }
  subscriber_list<T>& removed() { return m_removed; }

 private:
  setting_list() = default;

  bool take_out(const T& record) REQUIRES(m_mutex) {
    const auto found = std::find(m_entries.begin(), m_entries.end(), record);
    if (found == m_entries.end()) return false;
    m_entries.erase(found);
    return true;
  }

  mutable shared_mutex m_mutex;
  std::vector<T> m_entries GUARDED_BY(m_mutex);
  subscriber_list<T> m_added;
  subscriber_list<T> m_updated;
  subscriber_list<T> m_removed;
};

#endif
