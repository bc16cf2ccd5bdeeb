#ifndef RELAYKEEPER_CONFIG_THREADS_SETTING_H
#define RELAYKEEPER_CONFIG_THREADS_SETTING_H

#include <cstdint>

#include "config/setting.h"

// THREADS: the number of I/O pool threads, server threads and video-on-demand distributor
// threads.
class threads_setting : public setting {
 public:
  std::int32_t io = 1;
  std::int32_t server = 1;
  std::int32_t vod = 1;

  // One section of this kind: any record replaces the stored one.
  friend bool operator==(const threads_setting&, const threads_setting&) { return true; }

 private:
  void list_params() override;
};

#endif
