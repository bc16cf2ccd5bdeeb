#ifndef RELAYKEEPER_CONFIG_MULTICAST_CHANNEL_SETTING_H
#define RELAYKEEPER_CONFIG_MULTICAST_CHANNEL_SETTING_H

#include <cstdint>
#include <string>

#include "config/setting.h"
#include "core/vorn_guid.h"

// MULTICAST-CHANNEL, one per multicast channel the operator stored. Nothing sends to it.
class multicast_channel_setting : public setting {
 public:
  stream_guid id;
  std::string host;
  std::uint16_t port = 0;
  std::uint16_t ttl = 0;

  friend bool operator==(const multicast_channel_setting& a, const multicast_channel_setting& b) {
    return a.id == b.id;
  }

 private:
  void list_params() override;
};

#endif
