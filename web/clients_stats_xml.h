#ifndef RELAYKEEPER_WEB_CLIENTS_STATS_XML_H
#define RELAYKEEPER_WEB_CLIENTS_STATS_XML_H

#include <memory>
#include <string>

#include "http/html_resource.h"

class server_interface;

// "/vorn/clients_stats.xml": the ClientsStats document with the statistics of every
// connected client named by an "id" parameter, in the order given; it names the style sheet
// "clients_stats.xsl". Runs on the HTTP server thread.
class clients_stats_xml : public html_resource {
 public:
  explicit clients_stats_xml(std::shared_ptr<server_interface> server)
      : m_server(std::move(server)) {}

  bool operator()(html_get_params& params, std::string& content) override;

 private:
  std::shared_ptr<server_interface> m_server;
};

#endif
