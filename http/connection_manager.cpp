/*
 * Admits accepted connections under two caps and takes them out again when they end. A newcomer
 * that meets a full cap costs an older connection its place, or is itself refused if none can go.
 * Entries are appended only at the back of the list, so the first match from the front is the
 * oldest.
 */
#include "http/connection_manager.h"

#include <algorithm>
#include <string>

#include "core/log_throttle.h"
#include "http/connection.h"

bool connection_manager::start(std::shared_ptr<connection> c,
                               const boost::asio::ip::address& peer) {
  // Counted before c is listed: with max_per_address 8, the eighth connection finds 7 and enters,
  // the ninth finds 8 and needs room.
  const auto from_peer =
      static_cast<std::size_t>(std::count_if(m_connections.begin(), m_connections.end(),
                                             [&peer](const entry& e) { return e.peer == peer; }));
  const bool peer_full = from_peer >= m_limits.max_per_address;
  if (peer_full || m_connections.size() >= m_limits.max_connections) {
    // When both caps are reached the peer's own cap decides, since closing one of its connections
    // lowers both counts.
    const boost::asio::ip::address* among = peer_full ? &peer : nullptr;
    if (close_oldest(among, [](const connection& e) { return !e.logged_in(); })) {
      note(room::closed_waiting);
    } else if (close_oldest(among, [](const connection& e) { return e.idle(); })) {
      note(room::closed_idle);
    } else {
      // Every one is busy with a request: the newcomer is told to come back, not reset.
      c->refuse_busy();
      note(room::refused);
      return false;
    }
  }
  // At most one entry is added per call, so closing a single connection above was enough to stay
  // within the caps.
  m_connections.push_back({c, peer});
  c->open(peer);
  return true;
}

void connection_manager::stop(std::shared_ptr<connection> c) {
  // Finding nothing is normal: a refused connection was never listed, and close_oldest may already
  // have removed this one. It is closed either way.
  const auto found = std::find_if(m_connections.begin(), m_connections.end(),
                                  [&c](const entry& e) { return e.c == c; });
  if (found != m_connections.end()) m_connections.erase(found);
  c->stop();
}

void connection_manager::stop_all() {
  for (const entry& e : m_connections) e.c->stop();
  m_connections.clear();
}

template <class Match>
bool connection_manager::close_oldest(const boost::asio::ip::address* peer, Match match) {
  const auto oldest =
      std::find_if(m_connections.begin(), m_connections.end(), [peer, &match](const entry& e) {
        return match(*e.c) && (!peer || e.peer == *peer);
      });
  if (oldest == m_connections.end()) return false;
  // Keeps the connection alive past the erase, which destroys the entry and its pointer.
  const std::shared_ptr<connection> closing = oldest->c;
  m_connections.erase(oldest);
  closing->stop();
  return true;
}

void connection_manager::note(room how) const {
  const std::string caps = " (at most " + std::to_string(m_limits.max_connections) + ", " +
                           std::to_string(m_limits.max_per_address) + " from one address)";
  switch (how) {
    case room::closed_waiting:
      RK_LOG_LIMITED(3,
                     "connection_manager::start - too many connections; closed one that "
                     "had not logged in")
          << caps << std::endl;
      break;
    case room::closed_idle:
      RK_LOG_LIMITED(2,
                     "connection_manager::start - too many connections; closed an idle one "
                     "that had logged in")
          << caps << std::endl;
      break;
    case room::refused:
      RK_LOG_LIMITED(3,
                     "connection_manager::start - too many connections, each busy with a "
                     "request; answered 503")
          << caps << std::endl;
      break;
  }
}
