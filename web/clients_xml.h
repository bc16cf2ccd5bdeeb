#ifndef RELAYKEEPER_WEB_CLIENTS_XML_H
#define RELAYKEEPER_WEB_CLIENTS_XML_H

#include <memory>
#include <string>

#include "http/html_resource.h"

class server_interface;

// "/vorn/clients.xml": the ClientsInfo document listing the connected clients, all of them or
// those of the stream named by "id", with the messages ("msg") and errors ("err") that the
// action pages send back; it names the style sheet "clients.xsl". Runs on the HTTP server
// thread.
class clients_xml : public html_resource {
 public:
  explicit clients_xml(std::shared_ptr<server_interface> server) : m_server(std::move(server)) {}

  bool operator()(html_get_params& params, std::string& content) override;

 private:
  std::shared_ptr<server_interface> m_server;
};

#endif
