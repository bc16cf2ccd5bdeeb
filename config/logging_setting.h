#ifndef RELAYKEEPER_CONFIG_LOGGING_SETTING_H
#define RELAYKEEPER_CONFIG_LOGGING_SETTING_H

#include <cstdint>
#include <filesystem>

#include "config/setting.h"

// LOGGING: the log threshold (-1 none, 0 all, 1 debug to 5 fatal) and the folder of the
// log files, empty for standard output.
class logging_setting : public setting {
 public:
  std::int32_t level = -1;
  std::filesystem::path file;

  // One section of this kind: any record replaces the stored one.
  friend bool operator==(const logging_setting&, const logging_setting&) { return true; }

 private:
  void list_params() override;
};

#endif
