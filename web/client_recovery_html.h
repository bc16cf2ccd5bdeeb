#ifndef RELAYKEEPER_WEB_CLIENT_RECOVERY_HTML_H
#define RELAYKEEPER_WEB_CLIENT_RECOVERY_HTML_H

#include <memory>
#include <string>

#include "http/html_resource.h"

class server_interface;

// "/vorn/recovery_histogram.htm": the recovery histogram of the client named by "id" as an
// HTML bar chart of 100 rows, which the statistics page fetches and shows in place; false
// (answered 500) when "id" names no connected client. Runs on the HTTP server thread.
class client_recovery_html : public html_resource {
 public:
  explicit client_recovery_html(std::shared_ptr<server_interface> server)
      : m_server(std::move(server)) {}

  bool operator()(html_get_params& params, std::string& content) override;

 private:
  std::shared_ptr<server_interface> m_server;
};

#endif
