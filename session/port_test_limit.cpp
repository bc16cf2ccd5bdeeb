#include "session/port_test_limit.h"

#include <algorithm>

#include "core/mutex_lock.h"

port_test_limit::verdict port_test_limit::admit(const boost::asio::ip::address& from,
                                                bool has_session, int64_t now_ms) {
  mutex_lock hold(m_lock);
  const int64_t window = now_ms / 1000;
  if (window != m_window) {
    // Only addresses that were answered are counted, so the map never holds more than the
    // answers of one second.
    m_window = window;
    m_by_address.clear();
  }
  uint32_t& to_address = m_by_address[from];
  if (to_address < kPerAddress &&
      take_token(has_session || opened_lately(from, now_ms), now_ms)) {
    ++to_address;
    return answer;
  }
  if (to_address == 0) m_by_address.erase(from);
  const bool first = m_last_drop_window < window - 1;
  m_last_drop_window = window;
  return first ? drop_first_of_run : drop;
}

void port_test_limit::session_opened(const boost::asio::ip::address& from, int64_t now_ms) {
  mutex_lock hold(m_lock);
  m_opened[from] = now_ms;
  if (m_opened.size() <= kRemembered) return;
  const auto oldest =
      std::min_element(m_opened.begin(), m_opened.end(),
                       [](const auto& a, const auto& b) { return a.second < b.second; });
  m_opened.erase(oldest);
}

bool port_test_limit::opened_lately(const boost::asio::ip::address& from, int64_t now_ms) const {
  const auto found = m_opened.find(from);
  return found != m_opened.end() && now_ms - found->second < kLatelyMs;
}

// An address with a session takes from the kept share first, so that it leaves the other
// to everyone else.
bool port_test_limit::take_token(bool kept_share, int64_t now_ms) {
  return (kept_share && m_with_session.take(now_ms)) || m_anyone.take(now_ms);
}
