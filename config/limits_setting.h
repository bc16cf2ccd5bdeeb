#ifndef RELAYKEEPER_CONFIG_LIMITS_SETTING_H
#define RELAYKEEPER_CONFIG_LIMITS_SETTING_H

#include <cstdint>

#include "config/setting.h"

// LIMITS: the most clients served at once, the number of sources, and the video-on-demand
// send rate limit in kbit/s. A section without VODBITRATE reads 0, a bad value that the server
// replaces with a limit of its own; only a missing section gives 100000.
class limits_setting : public setting {
 public:
  std::uint32_t clients = 100;
  std::uint32_t sources = 1;
  std::uint32_t vodbitrate = 100000;

  // One section of this kind: any record replaces the stored one.
  friend bool operator==(const limits_setting&, const limits_setting&) { return true; }

 private:
  void list_params() override;
};

#endif
