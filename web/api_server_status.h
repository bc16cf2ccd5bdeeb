#ifndef RELAYKEEPER_WEB_API_SERVER_STATUS_H
#define RELAYKEEPER_WEB_API_SERVER_STATUS_H

#include <memory>
#include <string>

#include "http/api_resource.h"

class server_interface;

// "/api/status": the server's id, start and up time, clients, bit rate and kilobytes sent,
// as XML, or as JSON when the first "out" parameter is exactly "json". Runs on the HTTP
// server thread.
class api_server_status : public api_resource {
 public:
  explicit api_server_status(std::shared_ptr<server_interface> server)
      : m_server(std::move(server)) {}

  int operator()(html_get_params& params, std::string& content,
                 std::string& content_type) override;

 private:
  std::shared_ptr<server_interface> m_server;
};

#endif
