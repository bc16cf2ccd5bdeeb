#ifndef RELAYKEEPER_VOD_FILE_INDEX_H
#define RELAYKEEPER_VOD_FILE_INDEX_H

#include <string>

// What a file source asks of a media file's index: duration, key frames, the time a byte
// position stands for and the bit rate needed from a time on. Times are milliseconds from
// the start of the stream, positions byte offsets in the media file.
class file_index {
 public:
  // How a position-by-time lookup picks among the frames around the time: `nearest` takes
  // the nearer key frame, anything else the first one at or after it.
  enum seek_direction { forward = 0, backward = 1, nearest = 2 };

  virtual ~file_index() = default;

  virtual bool process_file(const std::string& path) = 0;
  virtual long long time_by_position(long long position) = 0;
  virtual long long key_position_by_time(long long time_ms, long long& found_time,
                                         seek_direction direction) = 0;
  virtual long long frame_position_by_time(long long time_ms, long long& found_time,
                                           seek_direction direction) = 0;
  virtual int avg_bytes_between_keyframes() = 0;
  virtual long long sequential_time_by_position(long long position) = 0;
  virtual int get_speed(long long time_ms) = 0;
};

#endif
