#ifndef RELAYKEEPER_CONFIG_SUBSCRIBER_LIST_H
#define RELAYKEEPER_CONFIG_SUBSCRIBER_LIST_H

#include <functional>
#include <vector>

#include "core/mutex_lock.h"

// The subscribers to one kind of change (add, update or remove) of one record type. The list
// only grows. Subscribers run on the thread that made the change, in the order they were
// added, and without this list's lock held, so a subscriber may read the registry or add
// another subscriber.
//
// Owner: its setting_list. Threads: any; its lock is a leaf.
template <class T>
class subscriber_list {
 public:
  using subscriber = std::function<void(const T&)>;

  void push_back(subscriber s) {
    mutex_lock lock(m_mutex);
    m_subscribers.push_back(std::move(s));
  }

  // An exception from a subscriber reaches the caller; the subscribers after it do not run.
  void run(const T& record) const {
    for (const subscriber& s : snapshot()) s(record);
  }

 private:
  std::vector<subscriber> snapshot() const {
    mutex_lock lock(m_mutex);
    return m_subscribers;
  }

  mutable mutex m_mutex;
  std::vector<subscriber> m_subscribers GUARDED_BY(m_mutex);
};

#endif
