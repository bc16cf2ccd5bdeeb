#ifndef RELAYKEEPER_VOD_TS_INDEX_H
#define RELAYKEEPER_VOD_TS_INDEX_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "vod/file_index.h"

class vorn_file;

// The index file that an outside indexer writes beside a transport-stream file (its name
// with ".index" appended): one entry per frame with its byte offset, a key-frame bit and its
// time. Loaded once; afterwards the lookups answer from memory, and from the proportion of
// time to size wherever the index has no answer.
//
// Layout: start mark D0 C0 FF EE, version (LE32, 0 or 1), media file size (LE64), entries of
// 12 bytes (BE64 word: bit 63 key frame, bits 0-62 offset; LE32 time in ms), end mark
// EE FF C0 D0.
//
// Owner: its file source, through a shared pointer. Threads: loaded on the thread that sets
// the source up, then used on the source's distributor thread (a migration asks its
// questions there too); avg_bytes_between_keyframes, which reads only what the load left,
// also on the server's threads. No lock.
class ts_index : public file_index {
 public:
  // Larger indexes are refused: 4 Mi entries is hours of video and already 48 MiB of memory.
  static constexpr uint32_t max_entries = 4u << 20;

  ts_index() = default;
  ~ts_index() override = default;

  ts_index(const ts_index&) = delete;
  ts_index& operator=(const ts_index&) = delete;

  bool process_file(const std::string& path) override;
  bool load(const std::string& index_path);

  long long time_by_position(long long position) override;
  long long key_position_by_time(long long time_ms, long long& found_time,
                                 seek_direction direction) override;
  long long frame_position_by_time(long long time_ms, long long& found_time,
                                   seek_direction direction) override;
  int avg_bytes_between_keyframes() override;
  long long sequential_time_by_position(long long position) override;
  int get_speed(long long time_ms) override;

  int64_t duration() const { return m_duration; }
  bool loaded() const { return m_loaded; }
  const std::map<uint32_t, int>& speeds() const { return m_speeds; }

 private:
  using key_map = std::map<uint32_t, int64_t>;

  bool read_entries(vorn_file& file, uint32_t count);
  void calc_speeds(key_map::const_iterator from);
  long long proportional_position(long long time_ms) const;
  int64_t average_rate() const;
  int64_t offset_of(uint32_t entry) const {
    return static_cast<int64_t>(m_offsets[entry] & ~(uint64_t(1) << 63));
  }
  // Entry number of the last entry at or before the position (position above the first).
  uint32_t entry_by_position(int64_t position) const;

  int64_t m_ts_size = 0;
  int64_t m_duration = 0;
  // The entries as two arrays (12 bytes each rather than a padded 16-byte record): the
  // 8-byte word with its key bit, and the time in host order.
  std::vector<uint64_t> m_offsets;
  std::vector<uint32_t> m_times;
  key_map m_key_frames;                // time -> offset of the last key frame at that time
  std::map<uint32_t, int> m_speeds;    // time of a hull key frame -> bit/s needed from there
  bool m_loaded = false;
  uint32_t m_last_lookup = 0;
};

#endif
