#ifndef RELAYKEEPER_CONFIG_WEBSERVER_SETTING_H
#define RELAYKEEPER_CONFIG_WEBSERVER_SETTING_H

#include <cstdint>
#include <string>

#include "config/setting.h"

// WEBSERVER: where the administration pages listen (IP a dotted IPv4 address), the password
// of their user "admin" and the administrator password. Neither password has a built-in
// value: without one in the file it is empty, and the pages then let nobody in.
class webserver_setting : public setting {
 public:
  std::uint16_t port = 4444;
  std::string ip{"0.0.0.0"};
  std::string pass;
  std::string admin_pass;

  // One section of this kind: any record replaces the stored one.
  friend bool operator==(const webserver_setting&, const webserver_setting&) { return true; }

 private:
  void list_params() override;
};

#endif
