#ifndef RELAYKEEPER_CONFIG_QOS_SETTING_H
#define RELAYKEEPER_CONFIG_QOS_SETTING_H

#include <cstdint>

#include "config/setting.h"

// QOS: the latency value. Kept and shown only.
class qos_setting : public setting {
 public:
  std::int32_t latency = 8000;

  // One section of this kind: any record replaces the stored one.
  friend bool operator==(const qos_setting&, const qos_setting&) { return true; }

 private:
  void list_params() override;
};

#endif
