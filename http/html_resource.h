#ifndef RELAYKEEPER_HTTP_HTML_RESOURCE_H
#define RELAYKEEPER_HTTP_HTML_RESOURCE_H

#include <string>

class html_get_params;

// A page served under one exact path. Called on the HTTP server thread, one request at a
// time; the content type comes from the extension of the requested path.
class html_resource {
 public:
  virtual ~html_resource() = default;

  // Writes the whole body into content (which arrives empty); false answers 500.
  virtual bool operator()(html_get_params& params, std::string& content) = 0;

  // A page that changes the server's state runs only for same-origin requests, so another
  // site cannot make a logged-in browser trigger it.
  virtual bool changes_state() const { return false; }
  // A page that may be sent as a form by POST (its fields then follow the query's).
  virtual bool accepts_post() const { return false; }
};

#endif
