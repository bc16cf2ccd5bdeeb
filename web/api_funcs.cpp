/*
 * Puts the status resource on the HTTP server at init and takes it off at destroy, both by the one
 * path constant.
 */
#include "web/api_funcs.h"

#include "http/http_server.h"
#include "web/api_server_status.h"

namespace {

const char kStatusPath[] = "/api/status";

}  // namespace

bool api_funcs::init(settings*, std::shared_ptr<server_interface> server) {
  m_server->add_api(kStatusPath, std::make_shared<api_server_status>(std::move(server)));
  return true;
}

bool api_funcs::destroy() {
  m_server->remove_api(kStatusPath);
  return true;
}
