#ifndef RELAYKEEPER_WEB_SERVER_STATUS_XML_H
#define RELAYKEEPER_WEB_SERVER_STATUS_XML_H

#include <memory>
#include <string>

#include "http/html_resource.h"

class server_interface;

// "/vorn/status.xml": the ServerInfo document of the server's statistics and network
// interfaces, naming the style sheet "status.xsl". Runs on the HTTP server thread.
class server_status_xml : public html_resource {
 public:
  explicit server_status_xml(std::shared_ptr<server_interface> server)
      : m_server(std::move(server)) {}

  bool operator()(html_get_params& params, std::string& content) override;

 private:
  std::shared_ptr<server_interface> m_server;
};

#endif
