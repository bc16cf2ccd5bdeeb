#ifndef RELAYKEEPER_CONFIG_VOD_SETTING_H
#define RELAYKEEPER_CONFIG_VOD_SETTING_H

#include <cstdint>
#include <filesystem>

#include "config/setting.h"

// VOD: the folder of the video files and the kinds of request allowed (bit 0 progressive
// play, bit 1 download). A section without a readable PATH has an empty one; only a missing
// section gives ./vod.
class vod_setting : public setting {
 public:
  std::filesystem::path path{"./vod"};
  std::int32_t allow = 0;

  // One section of this kind: any record replaces the stored one.
  friend bool operator==(const vod_setting&, const vod_setting&) { return true; }

 private:
  void list_params() override;
};

#endif
