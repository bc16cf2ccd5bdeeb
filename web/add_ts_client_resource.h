#ifndef RELAYKEEPER_WEB_ADD_TS_CLIENT_RESOURCE_H
#define RELAYKEEPER_WEB_ADD_TS_CLIENT_RESOURCE_H

#include <string>

#include "http/html_resource.h"

class settings;

// "/vorn/add_ts_client.htm", the action of the "Add Local Output" form: stores a
// LOCALTS-CLIENT record for the stream "id" sent to "addr":"port" and rewrites the
// configuration file; answers with a message or error redirect to the clients page.
// Same-origin requests only. Runs on the HTTP server thread.
class add_ts_client_resource : public html_resource {
 public:
  explicit add_ts_client_resource(settings* registry) : m_registry(registry) {}

  bool operator()(html_get_params& params, std::string& content) override;
  bool changes_state() const override { return true; }

 private:
  settings* m_registry;
};

#endif
