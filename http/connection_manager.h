#ifndef RELAYKEEPER_HTTP_CONNECTION_MANAGER_H
#define RELAYKEEPER_HTTP_CONNECTION_MANAGER_H

#include <memory>
#include <set>

class connection;

// Holds every open connection, so that stopping the server can close them all.
// Used only on the HTTP server thread; no lock.
class connection_manager {
 public:
  connection_manager() = default;
  connection_manager(const connection_manager&) = delete;
  connection_manager& operator=(const connection_manager&) = delete;

  // Adds c and starts it reading.
  void start(std::shared_ptr<connection> c);
  // Removes c and closes it.
  void stop(std::shared_ptr<connection> c);
  void stop_all();

  std::size_t size() const { return m_connections.size(); }

 private:
  std::set<std::shared_ptr<connection>> m_connections;
};

#endif
