#ifndef RELAYKEEPER_WEB_CONFIG_INTERFACE_RESOURCE_H
#define RELAYKEEPER_WEB_CONFIG_INTERFACE_RESOURCE_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "http/html_resource.h"

class server_interface;
class settings;

// "/vorn/configuration.htm": the form of the eleven single-record sections, one row per key
// with its current value, the restart banner once a stored change needs a restart, and the
// messages and errors the save passed back. Every value is escaped; the web password is
// never written into the page. Rows are saved one by one (a row's Update button, by a
// script) or all at once ("Update All"), both by POST to "/vorn/save_configuration.htm", so
// no value lands in a URL.
//
// Owner: the HTTP server's page map. Threads: the HTTP server thread; reads the registry
// through its own locks and keeps nothing between requests.
class config_interface_resource : public html_resource {
 public:
  // The registry is not needed: the page reads the records through the registry's static
  // operations.
  config_interface_resource(settings* registry, std::shared_ptr<server_interface> server);

  bool operator()(html_get_params& params, std::string& content) override;

  // The ports in list order, in decimal, joined by "," without spaces.
  static std::string ports_string(const std::vector<uint16_t>& ports);

 private:
  // A row with a text field; an empty heading leaves the heading cell empty.
  static std::string text_row(const std::string& heading, const std::string& label,
                              const std::string& id, const std::string& value);
  static std::string password_row(const std::string& label, const std::string& id);
  static std::string allow_row(int32_t allow);
  static std::string level_row(int32_t level);

  std::shared_ptr<server_interface> m_server;
};

#endif
