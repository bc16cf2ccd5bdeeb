#ifndef RELAYKEEPER_WEB_CLIENTS_XSLT_H
#define RELAYKEEPER_WEB_CLIENTS_XSLT_H

#include <memory>
#include <string>

#include "http/html_resource.h"

class server_interface;

// "/vorn/clients.xsl": the style sheet that draws the ClientsInfo document as the client
// table, the "Refresh" button and the "Add Local Output" form. Built for every request: the
// form offers the server's current sources and the host's current addresses. Runs on the
// HTTP server thread.
class clients_xslt : public html_resource {
 public:
  explicit clients_xslt(std::shared_ptr<server_interface> server) : m_server(std::move(server)) {}

  bool operator()(html_get_params& params, std::string& content) override;

 private:
  std::shared_ptr<server_interface> m_server;
};

#endif
