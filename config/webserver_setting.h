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

  // PASS of the sample configuration, which the README shows: anyone who read either can
  // log in to a server that still has it.
  static constexpr const char* kSamplePass = "8613";
  bool pass_is_sample() const { return pass == kSamplePass; }

  // One section of this kind: any record replaces the stored one.
  friend bool operator==(const webserver_setting&, const webserver_setting&) { return true; }

 private:
  void list_params() override;
};

#endif
