#ifndef RELAYKEEPER_WEB_CLIENTS_STATS_XSLT_H
#define RELAYKEEPER_WEB_CLIENTS_STATS_XSLT_H

#include <string>

#include "http/html_resource.h"

// "/vorn/clients_stats.xsl": the style sheet that draws the ClientsStats document, with the
// "Recovery Histogram", "Refresh" and "Disconnect" buttons of each client; with no client it
// sends the browser back to the clients page with the error "Client not found.". A fixed
// text; runs on the HTTP server thread.
class clients_stats_xslt : public html_resource {
 public:
  bool operator()(html_get_params& params, std::string& content) override;
};

#endif
