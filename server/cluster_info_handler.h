#ifndef RELAYKEEPER_SERVER_CLUSTER_INFO_HANDLER_H
#define RELAYKEEPER_SERVER_CLUSTER_INFO_HANDLER_H

#include <filesystem>

// What a cluster peer may ask of this server: whether it holds a video file. This server
// joins no cluster, so nothing calls it yet.
class cluster_info_handler {
 public:
  virtual bool vod_file_check(const std::filesystem::path& path) = 0;

 protected:
  ~cluster_info_handler() = default;
};

#endif
