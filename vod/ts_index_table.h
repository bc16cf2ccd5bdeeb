#ifndef RELAYKEEPER_VOD_TS_INDEX_TABLE_H
#define RELAYKEEPER_VOD_TS_INDEX_TABLE_H

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "vod/file_index.h"

class vorn_file;

// The index file that an outside indexer writes beside a transport-stream file (its name
// with ".index" appended), loaded: one entry per frame with its byte offset, a key-frame
// bit and its time, the key frames by time, and the bit rates the stream needs from its
// first key frame on. Nothing changes once open() has returned it, so every session of the
// file shares one table and asks it at once without a lock; what a session adds of its own
// (where it last looked, the key frame it last sought) lives in its ts_index.
//
// Layout: start mark D0 C0 FF EE, version (LE32, 0 or 1), media file size (LE64), entries of
// 12 bytes (BE64 word: bit 63 key frame, bits 0-62 offset; LE32 time in ms), end mark
// EE FF C0 D0.
//
// Owner: shared pointers to const, held by the ts_index of each session of the file, and
// weakly by ts_index_cache. Threads: loaded on the thread that sets a source up; read from
// any thread afterwards. No lock: every member function is const.
class ts_index_table {
 public:
  // Larger indexes are refused: 4 Mi entries is hours of video and already 48 MiB of memory.
  static constexpr uint32_t max_entries = 4u << 20;

  using key_map = std::map<uint32_t, int64_t>;  // time -> offset of the last key frame then
  using speed_map = std::map<uint32_t, int>;    // time of a hull key frame -> bit/s from there

  // The index beside the media file at `media_path`, or null, with a line saying why, when
  // either file cannot be read or the index does not fit the media file.
  static std::shared_ptr<const ts_index_table> open(const std::string& media_path);

  // An index that was never loaded: every answer comes from the proportion of nothing.
  ts_index_table() = default;
  ts_index_table(const ts_index_table&) = delete;
  ts_index_table& operator=(const ts_index_table&) = delete;

  bool loaded() const { return m_loaded; }
  int64_t duration() const { return m_duration; }
  const key_map& key_frames() const { return m_key_frames; }
  // From the first key frame on; empty with fewer than two key frames.
  const speed_map& speeds() const { return m_speeds; }

  // The key frame a seek to `time_ms` lands on (`nearest`: the nearer one, else the first at
  // or after it, else the last); key_frames().end() where the index has no answer (not
  // loaded, fewer than two key frames, a time outside 32 bits).
  key_map::const_iterator key_frame_by_time(long long time_ms,
                                            file_index::seek_direction direction) const;
  // The bit rates from key frame `from` on, as speeds() holds them from the first.
  speed_map speeds_from(key_map::const_iterator from) const;
  // The byte position of a time in proportion to the whole stream.
  long long proportional_position(long long time_ms) const;
  long long frame_position_by_time(long long time_ms, long long& found_time) const;
  // The time of the frame that holds `position`; where the entries answer, `entry` is set
  // to the number of the entry that did.
  long long time_by_position(long long position, uint32_t& entry) const;
  int avg_bytes_between_keyframes() const;
  // The bit rate of the whole file: size over duration.
  int average_speed() const;

  // Entry numbers run from 0 to last_entry(); only for a loaded index.
  uint32_t last_entry() const { return static_cast<uint32_t>(m_times.size() - 1); }
  int64_t offset_of(uint32_t entry) const {
    return static_cast<int64_t>(m_offsets[entry] & ~(uint64_t(1) << 63));
  }
  uint32_t time_of(uint32_t entry) const { return m_times[entry]; }

 private:
  bool process_file(const std::string& media_path);
  bool load(const std::string& index_path);
  bool read_entries(vorn_file& file, uint32_t count);
  int64_t average_rate() const;
  // Entry number of the last entry at or before the position (position above the first).
  uint32_t entry_by_position(int64_t position) const;

  int64_t m_ts_size = 0;
  int64_t m_duration = 0;
  // The entries as two arrays (12 bytes each rather than a padded 16-byte record): the
  // 8-byte word with its key bit, and the time in host order.
  std::vector<uint64_t> m_offsets;
  std::vector<uint32_t> m_times;
  key_map m_key_frames;
  speed_map m_speeds;
  bool m_loaded = false;
};

#endif
