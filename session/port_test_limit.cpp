#include "session/port_test_limit.h"

port_test_limit::verdict port_test_limit::admit(const boost::asio::ip::address& from,
                                                int64_t now_ms) {
  std::lock_guard<std::mutex> hold(m_lock);
  const int64_t window = now_ms / 1000;
  if (window != m_window) {
    // Only addresses that were answered are counted, so the map never holds more than
    // kTotal of them.
    m_window = window;
    m_answered = 0;
    m_by_address.clear();
  }
  uint32_t& to_address = m_by_address[from];
  if (m_answered < kTotal && to_address < kPerAddress) {
    ++to_address;
    ++m_answered;
    return answer;
  }
  if (to_address == 0) m_by_address.erase(from);
  const bool first = m_last_drop_window < window - 1;
  m_last_drop_window = window;
  return first ? drop_first_of_run : drop;
}
