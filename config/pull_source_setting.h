#ifndef RELAYKEEPER_CONFIG_PULL_SOURCE_SETTING_H
#define RELAYKEEPER_CONFIG_PULL_SOURCE_SETTING_H

#include <cstdint>
#include <string>

#include "config/setting.h"
#include "core/vorn_guid.h"

// PULL-SOURCE, one per live source pulled from another host. Kept and written back only.
class pull_source_setting : public setting {
 public:
  stream_guid id;
  std::string source_host;
  std::uint16_t source_port = 0;
  bool reconnect = false;

  friend bool operator==(const pull_source_setting& a, const pull_source_setting& b) {
    return a.id == b.id;
  }

 private:
  void list_params() override;
};

#endif
