#ifndef RELAYKEEPER_SERVER_VOD_PATH_RESOLVER_H
#define RELAYKEEPER_SERVER_VOD_PATH_RESOLVER_H

#include <filesystem>
#include <string>
#include <system_error>

#include "server/share_path_mapping.h"

// Where a file name from the network leads, and whether it may be served.
struct resolved_vod_path {
  enum status_type {
    regular_file,  // serve it
    not_regular,   // a folder or other non-file
    missing,       // nothing there
    refused,       // a name that must not be served, or the file system would not say
  };

  status_type status = refused;
  std::filesystem::path path;  // what to open: the video folder joined with the name
};

// Turns a requested name into the file it names: the one place where names from receivers
// meet the file system, used by admission, the existence checks and migration alike.
//
// The name (after an optional share mapping) is joined below the VOD folder; with an empty
// VOD folder it is taken as it stands. A name holding a zero byte or a ".." component is
// refused outright, and every name is served only when it leads, links resolved, below its
// folder: the VOD folder, or with an empty one the share's folder when a share name was
// mapped and else the folder the server runs in. A link inside the folder that leads out of
// it is refused. A file-system error gives a refusal, never an exception.
//
// Threads: any; holds no state beyond its two folders.
class vod_path_resolver {
 public:
  // run_folder empty: the working folder at the time of each call.
  explicit vod_path_resolver(std::filesystem::path samba_config = kSambaConfigFile,
                             std::filesystem::path run_folder = {});

  resolved_vod_path resolve(const std::string& name, const std::filesystem::path& vod_folder,
                            bool map_share) const;

 private:
  bool inside(const std::filesystem::path& target, const std::filesystem::path& root,
              std::error_code& error) const;
  std::filesystem::path from_run_folder(const std::filesystem::path& path) const;

  const std::filesystem::path m_samba_config;
  const std::filesystem::path m_run_folder;
};

#endif
