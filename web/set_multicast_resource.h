#ifndef RELAYKEEPER_WEB_SET_MULTICAST_RESOURCE_H
#define RELAYKEEPER_WEB_SET_MULTICAST_RESOURCE_H

#include <string>

#include "http/html_resource.h"

class settings;

// "/vorn/set_multicast.htm": stores a MULTICAST-CHANNEL record from the form and rewrites the
// configuration file; answers with a message or error redirect to the multicast page.
// Same-origin requests only. Runs on the HTTP server thread.
class set_multicast_resource : public html_resource {
 public:
  explicit set_multicast_resource(settings* registry) : m_registry(registry) {}

  bool operator()(html_get_params& params, std::string& content) override;
  bool changes_state() const override { return true; }

 private:
  settings* m_registry;
};

#endif
