#ifndef RELAYKEEPER_WEB_EVENTS_LOG_RESOURCE_H
#define RELAYKEEPER_WEB_EVENTS_LOG_RESOURCE_H

#include <string>

#include "http/html_resource.h"

// "/vorn/events_log.htm": the operator events, oldest first, in a read-only text area, with
// a "Clear" button. Works on a copy of the events log; runs on the HTTP server thread.
class events_log_resource : public html_resource {
 public:
  bool operator()(html_get_params& params, std::string& content) override;
};

#endif
