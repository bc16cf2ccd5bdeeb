#ifndef RELAYKEEPER_CONFIG_PRIVATE_INTERFACE_SETTING_H
#define RELAYKEEPER_CONFIG_PRIVATE_INTERFACE_SETTING_H

#include "config/interface_setting.h"

// PRIVATE-INTERFACE: listed on the status page only; 2088 when the section is absent.
class private_interface_setting : public interface_setting {
 public:
  private_interface_setting() : interface_setting(2088) {}

  // One section of this kind: any record replaces the stored one.
  friend bool operator==(const private_interface_setting&, const private_interface_setting&) {
    return true;
  }
};

#endif
