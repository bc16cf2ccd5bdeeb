#ifndef RELAYKEEPER_CONFIG_AUTHORIZATION_SETTING_H
#define RELAYKEEPER_CONFIG_AUTHORIZATION_SETTING_H

#include <string>

#include "config/setting.h"

// AUTH: the authentication module's start string and file. Kept and shown; no module is
// loaded.
class authorization_setting : public setting {
 public:
  std::string init_string;
  std::string dll;

  // One section of this kind: any record replaces the stored one.
  friend bool operator==(const authorization_setting&, const authorization_setting&) {
    return true;
  }

 private:
  void list_params() override;
};

#endif
