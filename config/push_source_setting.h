#ifndef RELAYKEEPER_CONFIG_PUSH_SOURCE_SETTING_H
#define RELAYKEEPER_CONFIG_PUSH_SOURCE_SETTING_H

#include "config/setting.h"
#include "core/vorn_guid.h"

// PUSH-SOURCE, one per live source pushed to this server. Kept and written back only.
class push_source_setting : public setting {
 public:
  stream_guid id;

  friend bool operator==(const push_source_setting& a, const push_source_setting& b) {
    return a.id == b.id;
  }

 private:
  void list_params() override;
};

#endif
