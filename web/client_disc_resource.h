#ifndef RELAYKEEPER_WEB_CLIENT_DISC_RESOURCE_H
#define RELAYKEEPER_WEB_CLIENT_DISC_RESOURCE_H

#include <memory>
#include <string>

#include "http/html_resource.h"

class server_interface;

// "/vorn/client_disconnect.htm": disconnects the client named by "id" (the server rewrites
// the configuration file) and answers with a message or error redirect to the clients page,
// the error also when the file could not be written; false (answered 500) without a usable
// "id". Same-origin requests only. Runs on the HTTP server thread.
class client_disc_resource : public html_resource {
 public:
  explicit client_disc_resource(std::shared_ptr<server_interface> server)
      : m_server(std::move(server)) {}

  bool operator()(html_get_params& params, std::string& content) override;
  bool changes_state() const override { return true; }

 private:
  std::shared_ptr<server_interface> m_server;
};

#endif
