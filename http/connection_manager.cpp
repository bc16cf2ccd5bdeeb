#include "http/connection_manager.h"

#include <algorithm>

#include "core/log_throttle.h"
#include "http/connection.h"

bool connection_manager::start(std::shared_ptr<connection> c,
                               const boost::asio::ip::address& peer) {
  const auto from_peer = static_cast<std::size_t>(
      std::count_if(m_connections.begin(), m_connections.end(),
                    [&peer](const entry& e) { return e.peer == peer; }));
  bool room = true;
  if (from_peer >= m_limits.max_per_address) {
    room = close_oldest_waiting(&peer);
  } else if (m_connections.size() >= m_limits.max_connections) {
    room = close_oldest_waiting(nullptr);
  }
  if (!room) {
    c->stop();
    note_closed();
    return false;
  }
  m_connections.push_back({c, peer});
  c->start();
  return true;
}

void connection_manager::stop(std::shared_ptr<connection> c) {
  const auto found = std::find_if(m_connections.begin(), m_connections.end(),
                                  [&c](const entry& e) { return e.c == c; });
  if (found != m_connections.end()) m_connections.erase(found);
  c->stop();
}

void connection_manager::stop_all() {
  for (const entry& e : m_connections) e.c->stop();
  m_connections.clear();
}

bool connection_manager::close_oldest_waiting(const boost::asio::ip::address* peer) {
  const auto oldest = std::find_if(m_connections.begin(), m_connections.end(),
                                   [peer](const entry& e) {
                                     return !e.c->logged_in() && (!peer || e.peer == *peer);
                                   });
  if (oldest == m_connections.end()) return false;
  const std::shared_ptr<connection> closing = oldest->c;
  m_connections.erase(oldest);
  closing->stop();
  note_closed();
  return true;
}

void connection_manager::note_closed() const {
  RK_LOG_LIMITED(3, "connection_manager::start - too many connections; closed one that had "
                    "not logged in")
      << " (at most " << m_limits.max_connections << ", " << m_limits.max_per_address
      << " from one address)" << std::endl;
}
