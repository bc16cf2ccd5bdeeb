#ifndef RELAYKEEPER_WEB_CLEAR_EVENTS_LOG_RESOURCE_H
#define RELAYKEEPER_WEB_CLEAR_EVENTS_LOG_RESOURCE_H

#include <string>

#include "http/html_resource.h"

// "/vorn/clear_events_log.htm": empties the events log and sends the browser back to the
// events log page. Same-origin requests only. Runs on the HTTP server thread.
class clear_events_log_resource : public html_resource {
 public:
  bool operator()(html_get_params& params, std::string& content) override;
  bool changes_state() const override { return true; }
};

#endif
