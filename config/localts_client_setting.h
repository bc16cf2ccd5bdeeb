#ifndef RELAYKEEPER_CONFIG_LOCALTS_CLIENT_SETTING_H
#define RELAYKEEPER_CONFIG_LOCALTS_CLIENT_SETTING_H

#include <cstdint>
#include <string>

#include "config/setting.h"
#include "core/vorn_guid.h"

// LOCALTS-CLIENT, one per transport-stream output of a client: the client's node id and the
// stream's id together name it. Nothing sends to it.
class localts_client_setting : public setting {
 public:
  node_guid id;
  stream_guid channel_id;
  std::string local_ip;
  std::string host;
  std::uint16_t port = 0;
  std::uint16_t ttl = 0;

  friend bool operator==(const localts_client_setting& a, const localts_client_setting& b) {
    return a.id == b.id && a.channel_id == b.channel_id;
  }

 private:
  void list_params() override;
};

#endif
