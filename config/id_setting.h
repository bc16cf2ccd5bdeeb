#ifndef RELAYKEEPER_CONFIG_ID_SETTING_H
#define RELAYKEEPER_CONFIG_ID_SETTING_H

#include "config/setting.h"
#include "core/OS.h"
#include "core/vorn_guid.h"

// ID: the node id of this server, the section element's own text. Without the section the
// host name (its first 128 characters) serves.
class id_setting : public setting {
 public:
  node_guid id{Utils::OS::HostName()};

  // One section of this kind: any record replaces the stored one.
  friend bool operator==(const id_setting&, const id_setting&) { return true; }

 private:
  void list_params() override;
};

#endif
