/*
 * Answers a session's time and position lookups from the shared table and keeps the session's two
 * cursors beside it. A key-frame seek leaves its iterator in m_sought, from which speeds and
 * get_speed then start; a position lookup leaves its entry in m_last_lookup, from which
 * sequential_time_by_position walks on. Both cursors mean something only for the table they came
 * from, so attach replaces all three together.
 */
#include "vod/ts_index.h"

#include <algorithm>
#include <utility>

ts_index::ts_index() : ts_index(nullptr) {}

ts_index::ts_index(std::shared_ptr<const ts_index_table> table) { attach(std::move(table)); }

void ts_index::attach(std::shared_ptr<const ts_index_table> table) {
  // An empty table stands in for null, so no lookup has to test the pointer.
  m_table = table ? std::move(table) : std::make_shared<const ts_index_table>();
  m_last_lookup = 0;
  m_sought = m_table->key_frames().end();
}

bool ts_index::process_file(const std::string& path) {
  attach(ts_index_table::open(path));
  return loaded();
}

long long ts_index::key_position_by_time(long long time_ms, long long& found_time,
                                         seek_direction direction) {
  const auto key = m_table->key_frame_by_time(time_ms, direction);
  if (key == m_table->key_frames().end()) {
    found_time = time_ms;
    // m_sought stays as it was: a seek the index cannot answer does not move the start of the bit
    // rates.
    return m_table->proportional_position(time_ms);
  }
  found_time = key->first;
  m_sought = key;
  return key->second;
}

long long ts_index::frame_position_by_time(long long time_ms, long long& found_time,
                                           seek_direction) {
  return m_table->frame_position_by_time(time_ms, found_time);
}

long long ts_index::time_by_position(long long position) {
  return m_table->time_by_position(position, m_last_lookup);
}

// Rising positions walk on from the entry the last lookup found, at most one entry ahead;
// anything else is searched for.
long long ts_index::sequential_time_by_position(long long position) {
  // The arrays of a table that is not loaded are empty, and last_entry would wrap round.
  if (!m_table->loaded()) return time_by_position(position);
  const uint32_t last = m_table->last_entry();
  uint32_t entry = std::min(m_last_lookup, last);
  if (position < m_table->offset_of(entry)) return time_by_position(position);
  // With offsets 0, 100, 200, 300 and the last lookup at entry 0, position 150 is answered by
  // entry 1 on the second step; 250 fails both steps and is searched for.
  for (int step = 0; step < 2; ++step) {
    if (entry == last) return m_table->time_of(last);
    if (position < m_table->offset_of(entry + 1)) return m_table->time_of(entry);
    if (step == 0) m_last_lookup = ++entry;
  }
  return time_by_position(position);
}

int ts_index::avg_bytes_between_keyframes() { return m_table->avg_bytes_between_keyframes(); }

ts_index_table::speed_map ts_index::speeds() const {
  if (m_sought == m_table->key_frames().end()) return m_table->speeds();
  return m_table->speeds_from(m_sought);
}

int ts_index::get_speed(long long time_ms) {
  if (m_sought == m_table->key_frames().end()) return speed_at(m_table->speeds(), time_ms);
  // The hull is built anew on each call here, while a session without a key-frame seek reads the
  // map the table keeps.
  return speed_at(m_table->speeds_from(m_sought), time_ms);
}

int ts_index::speed_at(const ts_index_table::speed_map& speeds, long long time_ms) const {
  if (speeds.empty()) return m_table->average_speed();
  // The cast would wrap a time outside 32 bits, so a negative one takes the first rate and one of
  // 2^32 or more the last.
  auto at = time_ms < 0              ? speeds.begin()
            : time_ms >= (1LL << 32) ? speeds.end()
                                     : speeds.lower_bound(static_cast<uint32_t>(time_ms));
  if (at != speeds.begin()) --at;
  return at->second;
}
