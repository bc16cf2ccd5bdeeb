#ifndef RELAYKEEPER_CONFIG_CLOUD_SETTING_H
#define RELAYKEEPER_CONFIG_CLOUD_SETTING_H

#include <cstdint>

#include "config/setting.h"

// CLOUD: kept and written back only.
class cloud_setting : public setting {
 public:
  std::uint16_t port = 0;

  // One section of this kind: any record replaces the stored one.
  friend bool operator==(const cloud_setting&, const cloud_setting&) { return true; }

 private:
  void list_params() override;
};

#endif
