#ifndef RELAYKEEPER_SESSION_VOD_STREAM_ID_H
#define RELAYKEEPER_SESSION_VOD_STREAM_ID_H

#include <string>

#include "core/vorn_guid.h"

// The stream id of a video-on-demand session, made from the file's name and the end of its
// folder path, so that files of one name in different folders get different ids: the name,
// a zero byte, then the last characters of the folder path, byte 63 always zero. For
// movies/kids/cartoon.ts the id holds "cartoon.ts", 0, "movies/kids" and zeros.
namespace vod_stream_id {

// False, with a log line, for an empty path or a name too long to leave room for the
// folder's end (more than 63 less min(folder length, 20) characters).
bool form(const std::string& path, stream_guid& id);

}  // namespace vod_stream_id

#endif
