#ifndef RELAYKEEPER_HTTP_API_RESOURCE_H
#define RELAYKEEPER_HTTP_API_RESOURCE_H

#include <string>

class html_get_params;

// An API call served under one exact path. Called on the HTTP server thread, one request
// at a time.
class api_resource {
 public:
  virtual ~api_resource() = default;

  // Fills the body and the Content-Type value (both arrive empty) and returns the HTTP
  // status to send; body and type go out as they are, whatever the status.
  virtual int operator()(html_get_params& params, std::string& content,
                         std::string& content_type) = 0;

  // As for html_resource: state changes only for same-origin requests.
  virtual bool changes_state() const { return false; }
  virtual bool accepts_post() const { return false; }
};

#endif
