#ifndef RELAYKEEPER_WEB_REMOVE_MULTICAST_RESOURCE_H
#define RELAYKEEPER_WEB_REMOVE_MULTICAST_RESOURCE_H

#include <string>

#include "http/html_resource.h"

class settings;

// "/vorn/remove_multicast.htm": removes the MULTICAST-CHANNEL record of the stream id given
// and rewrites the configuration file; false (answered 500) when there is none. Same-origin
// requests only. Runs on the HTTP server thread.
class remove_multicast_resource : public html_resource {
 public:
  explicit remove_multicast_resource(settings* registry) : m_registry(registry) {}

  bool operator()(html_get_params& params, std::string& content) override;
  bool changes_state() const override { return true; }

 private:
  settings* m_registry;
};

#endif
