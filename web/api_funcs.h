#ifndef RELAYKEEPER_WEB_API_FUNCS_H
#define RELAYKEEPER_WEB_API_FUNCS_H

#include <memory>

class http_server;
class server_interface;
class settings;

// Registers the status API on the HTTP server and takes it off again. Owned by the web
// front end; used on the main thread while the server thread does not run.
class api_funcs {
 public:
  explicit api_funcs(http_server* server) : m_server(server) {}
  virtual ~api_funcs() = default;

  // Registers "/api/status" over server; true whatever the registration answered.
  bool init(settings* registry, std::shared_ptr<server_interface> server);
  // Removes "/api/status"; true.
  bool destroy();

 private:
  http_server* m_server;  // not owned
};

#endif
