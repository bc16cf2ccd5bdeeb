#ifndef RELAYKEEPER_CONFIG_INTERFACE_SETTING_H
#define RELAYKEEPER_CONFIG_INTERFACE_SETTING_H

#include <cstdint>
#include <string>
#include <vector>

#include "config/setting.h"

// The common form of the PUBLIC-INTERFACE and PRIVATE-INTERFACE sections: the UDP ports, one
// PORT element each, and the local address they are opened on (empty for any). A section
// without PORT elements has no ports; one unreadable PORT discards the whole section, which
// then reads as absent, with the section's one default port.
class interface_setting : public setting {
 public:
  std::string local_ip;
  std::vector<std::uint16_t> ports;

 protected:
  explicit interface_setting(std::uint16_t default_port) : ports{default_port} {}

 private:
  void list_params() override;
};

#endif
