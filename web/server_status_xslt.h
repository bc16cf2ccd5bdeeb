#ifndef RELAYKEEPER_WEB_SERVER_STATUS_XSLT_H
#define RELAYKEEPER_WEB_SERVER_STATUS_XSLT_H

#include <memory>
#include <string>

#include "http/html_resource.h"

class server_interface;

// "/vorn/status.xsl": the style sheet that draws the ServerInfo document as the tables
// "Relaykeeper Status" and "Available Interfaces". A fixed text; the server is kept only
// because the site builds every status page from it.
class server_status_xslt : public html_resource {
 public:
  explicit server_status_xslt(std::shared_ptr<server_interface> server)
      : m_server(std::move(server)) {}

  bool operator()(html_get_params& params, std::string& content) override;

 private:
  std::shared_ptr<server_interface> m_server;
};

#endif
