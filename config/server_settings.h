#ifndef RELAYKEEPER_CONFIG_SERVER_SETTINGS_H
#define RELAYKEEPER_CONFIG_SERVER_SETTINGS_H

#include "config/settings.h"

// The sections of relaykeeper-config.xml, in the order they are written: thirteen sections
// of one record each, then five of one element per entry.
class server_settings : public settings {
 public:
  server_settings() = default;

 private:
  void list_settings() override;
};

#endif
