#ifndef RELAYKEEPER_VOD_TS_INDEX_H
#define RELAYKEEPER_VOD_TS_INDEX_H

#include <cstdint>
#include <memory>
#include <string>

#include "vod/file_index.h"
#include "vod/ts_index_table.h"

// One session's view of a transport-stream file's index (ts_index_table): the lookups a
// file source makes, answered from the shared table, and from the proportion of time to
// size wherever the table has no answer. What belongs to the session alone is kept here,
// never in the table: the entry its last time lookup found (where a sequential lookup goes
// on from) and the key frame its last key-frame seek found (the bit rates it needs are
// those from there on).
//
// Owner: its file source, through a shared pointer. Threads: set up on the thread that sets
// the source up, then used on the source's distributor thread (a migration asks its
// questions there too); avg_bytes_between_keyframes, which reads only the table, also on
// the server's threads. No lock of its own; the table needs none.
class ts_index : public file_index {
 public:
  static constexpr uint32_t max_entries = ts_index_table::max_entries;

  // Not loaded until process_file succeeds.
  ts_index();
  // A view of a table loaded elsewhere (a shared one); null: not loaded.
  explicit ts_index(std::shared_ptr<const ts_index_table> table);
  ~ts_index() override = default;

  ts_index(const ts_index&) = delete;
  ts_index& operator=(const ts_index&) = delete;

  // Loads a table of its own from the index beside the media file.
  bool process_file(const std::string& path) override;

  long long time_by_position(long long position) override;
  long long key_position_by_time(long long time_ms, long long& found_time,
                                 seek_direction direction) override;
  long long frame_position_by_time(long long time_ms, long long& found_time,
                                   seek_direction direction) override;
  int avg_bytes_between_keyframes() override;
  long long sequential_time_by_position(long long position) override;
  int get_speed(long long time_ms) override;

  int64_t duration() const { return m_table->duration(); }
  bool loaded() const { return m_table->loaded(); }
  // The bit rates this session needs: from its last key-frame seek on, else from the start.
  ts_index_table::speed_map speeds() const;

 private:
  void attach(std::shared_ptr<const ts_index_table> table);
  // The rate of the table at a time: that of the last hull key frame at or before it.
  int speed_at(const ts_index_table::speed_map& speeds, long long time_ms) const;

  std::shared_ptr<const ts_index_table> m_table;
  uint32_t m_last_lookup = 0;
  // The key frame the last key-frame seek found; key_frames().end() before any.
  ts_index_table::key_map::const_iterator m_sought;
};

#endif
