#ifndef RELAYKEEPER_CONFIG_CLUSTER_SETTING_H
#define RELAYKEEPER_CONFIG_CLUSTER_SETTING_H

#include <cstdint>
#include <string>

#include "config/setting.h"

// CLUSTER: kept and written back only. PUBLIC-HOST, IP and PORT are required; the TTL is
// 8-bit, so a value above 255 reads as the default.
class cluster_setting : public setting {
 public:
  std::string public_host;
  std::string local_ip{"0.0.0.0"};
  std::string ip;
  std::uint16_t port = 0;
  std::uint8_t ttl = 1;

  // One section of this kind: any record replaces the stored one.
  friend bool operator==(const cluster_setting&, const cluster_setting&) { return true; }

 private:
  void list_params() override;
};

#endif
