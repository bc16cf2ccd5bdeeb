#ifndef RELAYKEEPER_WEB_MULTICAST_CONFIG_RESOURCE_H
#define RELAYKEEPER_WEB_MULTICAST_CONFIG_RESOURCE_H

#include <memory>
#include <string>

#include "http/html_resource.h"

class server_interface;

// "/vorn/multicast_configuration.htm": the messages and errors passed to it, the multicast
// outputs the server reports and the form that configures a new one. Every text from the
// request or the server is escaped. Runs on the HTTP server thread.
class multicast_config_resource : public html_resource {
 public:
  explicit multicast_config_resource(std::shared_ptr<server_interface> server)
      : m_server(std::move(server)) {}

  bool operator()(html_get_params& params, std::string& content) override;

 private:
  std::shared_ptr<server_interface> m_server;
};

#endif
