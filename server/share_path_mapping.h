#ifndef RELAYKEEPER_SERVER_SHARE_PATH_MAPPING_H
#define RELAYKEEPER_SERVER_SHARE_PATH_MAPPING_H

#include <filesystem>
#include <string>

#include <boost/optional.hpp>

// The host's Samba configuration, where the device's shares are named.
extern const char kSambaConfigFile[];

// Rewrites a requested path that begins with a Samba share name ("movies/a.ts" or
// "/movies/a.ts") to begin with that share's folder instead. The configuration is read
// afresh on every call, at most its first 4095 bytes, so an edit applies to the next
// request. Returns the share's folder when the path was mapped; otherwise the path is left
// as it was (with a log line saying why) and nothing is returned.
//
// The folder and the rest of the path are put together as they stand: a folder without a
// trailing "/" runs into the file name, as the share's own configuration dictates.
//
// Threads: any; reads only the file.
boost::optional<std::string> check_for_special_path(
    std::string& path, const std::filesystem::path& config = kSambaConfigFile);

#endif
