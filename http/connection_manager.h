#ifndef RELAYKEEPER_HTTP_CONNECTION_MANAGER_H
#define RELAYKEEPER_HTTP_CONNECTION_MANAGER_H

#include <cstddef>
#include <list>
#include <memory>

#include <boost/asio/ip/address.hpp>

#include "http/connection_limits.h"

class connection;

// Holds every open connection, oldest first, so that the caps of connection_limits can be
// kept and stopping the server can close them all.
//
// Owner: the http_server. Used only on the HTTP server thread; no lock.
class connection_manager {
 public:
  // limits stays the caller's and must outlive the manager.
  explicit connection_manager(const connection_limits& limits) : m_limits(limits) {}
  connection_manager(const connection_manager&) = delete;
  connection_manager& operator=(const connection_manager&) = delete;

  // Adds c, accepted from peer, and starts it reading. When peer or the whole server is at
  // its cap, the oldest connection that has not logged in (of peer's when peer is at its
  // cap) is closed to make room; when every one has logged in, the oldest idle one (two
  // browsers behind one address keep more connections than one would); when every one is
  // busy with a request, c is answered 503 and closed, and the answer is false.
  bool start(std::shared_ptr<connection> c, const boost::asio::ip::address& peer);
  // Removes c and closes it.
  void stop(std::shared_ptr<connection> c);
  void stop_all();

  std::size_t size() const { return m_connections.size(); }

 private:
  struct entry {
    std::shared_ptr<connection> c;
    boost::asio::ip::address peer;
  };

  // Closes the oldest connection that match accepts, of peer only when one is given; false
  // when there is none.
  template <class Match>
  bool close_oldest(const boost::asio::ip::address* peer, Match match);
  enum class room { closed_waiting, closed_idle, refused };
  // Says what was done for lack of room, each once a minute at most, so that a client
  // opening connections in a loop cannot fill the log.
  void note(room how) const;

  const connection_limits& m_limits;
  std::list<entry> m_connections;
};

#endif
