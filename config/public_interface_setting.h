#ifndef RELAYKEEPER_CONFIG_PUBLIC_INTERFACE_SETTING_H
#define RELAYKEEPER_CONFIG_PUBLIC_INTERFACE_SETTING_H

#include "config/interface_setting.h"

// PUBLIC-INTERFACE: the ports on which receivers' requests arrive; 2077 when the section is absent.
class public_interface_setting : public interface_setting {
 public:
  public_interface_setting() : interface_setting(2077) {}

  // One section of this kind: any record replaces the stored one.
  friend bool operator==(const public_interface_setting&, const public_interface_setting&) {
    return true;
  }
};

#endif
