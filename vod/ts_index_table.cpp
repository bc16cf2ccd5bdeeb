/*
 * Loads an index into parallel arrays of offsets and times and a map of key frames, then answers
 * lookups by binary search over them. open runs process_file, which must set the media size before
 * load, because load compares it with the size the index states and read_entries bounds the
 * offsets by it. m_loaded is set last, and until then lookups fall back to the proportion of time
 * to size. read_entries lets in only strictly rising offsets and times that never fall; the
 * searches depend on both.
 */
#include "vod/ts_index_table.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <system_error>

#include "core/LogWriter.h"
#include "core/byte_order.h"
#include "core/log_throttle.h"
#include "core/vorn_file.h"
#include "vod/saturate.h"

namespace {

const uint8_t start_mark[4] = {0xD0, 0xC0, 0xFF, 0xEE};
const uint8_t end_mark[4] = {0xEE, 0xFF, 0xC0, 0xD0};
// The 16 bytes before the entries and the 4-byte end mark, with no entry between them.
constexpr int64_t min_index_size = 20;
constexpr int64_t max_index_size = 0x40000000;
constexpr int64_t entry_size = 12;
constexpr uint64_t key_bit = uint64_t(1) << 63;
// Entries are read this many at a time: one system call per block, not per entry.
constexpr uint32_t entries_per_read = 8192;

// Returns false after logging, so that a failed check can log and leave in one statement.
bool fail(const char* text) {
  RK_LOG_LIMITED_AS(3, "ts_inxexer::load - unreadable index")
      << "ts_inxexer::load - " << text << std::endl;
  return false;
}

// Bits per second from key frame a to key frame b.
double rate(const std::pair<const uint32_t, int64_t>& a,
            const std::pair<const uint32_t, int64_t>& b) {
  // Needs b later than a, or the division is by zero; two different entries of the key-frame map,
  // taken in order, ensure that. 250000 bytes in 2000 ms make 1000000 bit/s.
  const uint32_t ms = b.first - a.first;
  return 8.0 * static_cast<double>(b.second - a.second) / (static_cast<double>(ms) / 1000.0);
}

// Guards the casts to the 32-bit times of the entries, which would wrap a time outside the range
// into a wrong but plausible one.
bool in_32_bit_time(long long time_ms) { return time_ms >= 0 && time_ms < (1LL << 32); }

}  // namespace

std::shared_ptr<const ts_index_table> ts_index_table::open(const std::string& media_path) {
  auto table = std::make_shared<ts_index_table>();
  // A table that fails part of the way through is dropped here, so no caller sees half-read
  // entries.
  if (!table->process_file(media_path)) return nullptr;
  return table;
}

bool ts_index_table::process_file(const std::string& path) {
  vorn_file media;
  // Opened only to find out whether it can be read; nothing is read from it here.
  if (!media.open(path, vorn_file::read_only)) {
    RK_LOG_LIMITED(3, "tsindexer::process_file - failed to open ") << path << std::endl;
    return false;
  }
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  if (error) {
    RK_LOG_LIMITED(3, "tsindexer::process_file - failed to get file size ") << path << std::endl;
    return false;
  }
  m_ts_size = static_cast<int64_t>(size);
  if (!load(path + ".index")) return false;
  m_loaded = true;
  return true;
}

bool ts_index_table::load(const std::string& index_path) {
  std::error_code error;
  if (!std::filesystem::exists(index_path, error)) {
    RK_LOG_LIMITED(3, "ts_inxexer::load - no index ") << index_path << std::endl;
    return false;
  }
  if (!std::filesystem::is_regular_file(index_path, error)) {
    RK_LOG_LIMITED(3, "ts_inxexer::load - index file ")
        << index_path << " is not a regular file" << std::endl;
    return false;
  }
  const auto raw_size = std::filesystem::file_size(index_path, error);
  if (error) return fail("failed to get index size");
  const int64_t size = static_cast<int64_t>(raw_size);
  if (raw_size > static_cast<uintmax_t>(max_index_size) || size < min_index_size ||
      (size - min_index_size) / entry_size > max_entries) {
    return fail("invalid index size");
  }

  vorn_file file;
  if (!file.open(index_path, vorn_file::read_only)) return false;
  uint8_t head[16];
  uint8_t tail[4];
  if (file.read_at(head, sizeof head, 0) != sizeof head) return fail("failed to read index");
  if (std::memcmp(head, start_mark, 4) != 0) return fail("invalid index start");
  if (file.read_at(tail, sizeof tail, size - 4) != sizeof tail) {
    return fail("failed to read index");
  }
  if (std::memcmp(tail, end_mark, 4) != 0) return fail("invalid index end");
  // Both versions are read in the same way. The size test below then refuses an index made for a
  // media file of another length, whose offsets would point at the wrong frames.
  if (byte_order::load_le32(head + 4) > 1) return fail("invalid index file version");
  if (byte_order::load_le64(head + 8) != static_cast<uint64_t>(m_ts_size)) {
    return fail("size mismatch");
  }

  // An index of 44 bytes holds 2 entries: 44 less 20, divided by 12. The limit tested above keeps
  // the count well within 32 bits.
  const uint32_t count = static_cast<uint32_t>((size - min_index_size) / entry_size);
  if (count < 2) return false;
  if (!read_entries(file, count)) return false;

  // The time of the last entry, so it is zero when the entries all have time zero; whatever
  // divides by it tests for that first.
  m_duration = m_times.back();
  if (m_key_frames.size() >= 2) m_speeds = speeds_from(m_key_frames.begin());
  return true;
}

bool ts_index_table::read_entries(vorn_file& file, uint32_t count) {
  // The count comes from the size of the file, not from a field in it, and load has held it to
  // max_entries, which bounds this memory.
  m_offsets.reserve(count);
  m_times.reserve(count);
  std::vector<uint8_t> block(std::min(count, entries_per_read) * entry_size);
  // Below any offset, so that a first entry at offset 0 passes the strict test.
  int64_t previous_offset = -1;
  uint32_t previous_time = 0;
  for (uint32_t done = 0; done < count;) {
    // The last batch is the remainder: 10000 entries are read as 8192 from byte 16 and 1808 from
    // byte 98320.
    const uint32_t batch = std::min(count - done, entries_per_read);
    const std::size_t bytes = batch * entry_size;
    const int64_t position = 16 + static_cast<int64_t>(done) * entry_size;
    if (file.read_at(block.data(), bytes, position) != static_cast<long>(bytes)) {
      return fail("failed to read index");
    }
    for (uint32_t i = 0; i < batch; ++i) {
      const uint8_t* entry = block.data() + i * entry_size;
      const uint64_t word = byte_order::load_be64(entry);
      const uint32_t time = byte_order::load_le32(entry + 8);
      // With bit 63 cleared the value fits a signed 64-bit integer and is never negative.
      const int64_t offset = static_cast<int64_t>(word & ~key_bit);
      // An offset past the media file would send seeks beyond its end.
      if (offset <= previous_offset || offset >= m_ts_size) {
        return fail("invalid offset in index");
      }
      // Equal times pass, so several frames may share one; a falling time would break the binary
      // search in frame_position_by_time.
      if (done + i > 0 && time < previous_time) return fail("invalid time in index");
      // A later key frame at the same time replaces the earlier one, so the map may hold fewer key
      // frames than the file marks.
      if (word & key_bit) m_key_frames[time] = offset;
      // The word goes in with its key bit, so whoever compares or returns an offset must mask it
      // first, as offset_of does.
      m_offsets.push_back(word);
      m_times.push_back(time);
      previous_offset = offset;
      previous_time = time;
    }
    done += batch;
  }
  return true;
}

// The bit rate each key frame needs so that every later key frame arrives in time: the
// slopes of the upper hull of (time, offset) from `from` on, built with one stack pass.
ts_index_table::speed_map ts_index_table::speeds_from(key_map::const_iterator from) const {
  speed_map speeds;
  // A single key frame spans no time and has no slope. The file's average stands in, under time 0
  // so that a lookup at any time finds it.
  if (from == m_key_frames.end() || std::next(from) == m_key_frames.end()) {
    speeds[0] = average_speed();
    return speeds;
  }
  std::vector<key_map::const_iterator> hull{from};
  auto cur = std::next(from);
  for (auto next = std::next(cur); next != m_key_frames.end(); ++next) {
    // A steeper slope after cur means cur lies below the hull and is dropped. With key frames at
    // 0, 1000 and 2000 ms and offsets 0, 100000 and 400000, the slopes are 800000 and then 2400000
    // bit/s, so the middle one goes and the first needs 1600000 throughout.
    while (hull.size() >= 2 && rate(*hull.back(), *cur) < rate(*cur, *next)) {
      cur = hull.back();
      hull.pop_back();
    }
    if (rate(*cur, *next) <= rate(*hull.back(), *cur)) hull.push_back(cur);
    cur = next;
  }
  // Unwinds from the last key frame back to `from`, giving each hull key frame the slope to its
  // successor. The last key frame has no successor and so no entry.
  while (!hull.empty()) {
    const auto top = hull.back();
    hull.pop_back();
    speeds[top->first] = saturate_cast<int>(rate(*top, *cur) + 0.5);
    cur = top;
  }
  return speeds;
}

int64_t ts_index_table::average_rate() const {
  // Bytes times 8 bits times 1000 ms: 3000000 bytes over 4000 ms give 6000000 bit/s.
  return m_duration > 0 ? m_ts_size * 8000 / m_duration : 0;
}

long long ts_index_table::proportional_position(long long time_ms) const {
  // Also the answer of a table never loaded, and what keeps the division below from a zero
  // duration.
  if (m_duration <= 0) return 0;
  return saturate_cast<int64_t>(static_cast<double>(time_ms) / static_cast<double>(m_duration) *
                                    static_cast<double>(m_ts_size) +
                                0.5);
}

ts_index_table::key_map::const_iterator ts_index_table::key_frame_by_time(
    long long time_ms, file_index::seek_direction direction) const {
  if (!m_loaded || m_key_frames.size() < 2 || !in_32_bit_time(time_ms)) {
    return m_key_frames.end();
  }
  auto node = m_key_frames.lower_bound(static_cast<uint32_t>(time_ms));
  if (node == m_key_frames.end()) {
    node = std::prev(node);
  } else if (direction == file_index::nearest && node != m_key_frames.begin()) {
    const auto before = std::prev(node);
    if (time_ms - before->first < static_cast<long long>(node->first) - time_ms) node = before;
  }
  return node;
}

long long ts_index_table::frame_position_by_time(long long time_ms, long long& found_time) const {
  if (!m_loaded || !in_32_bit_time(time_ms)) {
    found_time = time_ms;
    return proportional_position(time_ms);
  }
  const uint32_t t = static_cast<uint32_t>(time_ms);
  if (t <= m_times.front()) return 0;
  if (t >= m_times.back()) return offset_of(last_entry());
  // Both ends have been answered above, so the search finds an entry that is neither the first nor
  // past the end, and stepping back is valid. With times 0, 40 and 80, time 50 gives the frame at
  // 40.
  auto at = std::lower_bound(m_times.begin(), m_times.end(), t);
  if (*at != t) --at;
  found_time = *at;
  return offset_of(static_cast<uint32_t>(at - m_times.begin()));
}

uint32_t ts_index_table::entry_by_position(int64_t position) const {
  // Finds the first entry beyond the position and steps back one: with offsets 0, 188 and 376,
  // position 200 gives entry 1. A position before the first offset would wrap the result, so the
  // caller must rule it out.
  const auto after = std::upper_bound(
      m_offsets.begin(), m_offsets.end(), position,
      [](int64_t p, uint64_t word) { return p < static_cast<int64_t>(word & ~key_bit); });
  return static_cast<uint32_t>(after - m_offsets.begin() - 1);
}

long long ts_index_table::time_by_position(long long position, uint32_t& entry) const {
  if (position < 0) return -1;
  if (!m_loaded || m_times.size() < 2) {
    if (m_ts_size <= 0) return 0;
    return saturate_cast<uint32_t>(static_cast<double>(position) /
                                   static_cast<double>(m_ts_size) *
                                   static_cast<double>(m_duration));
  }
  if (position <= offset_of(0)) {
    entry = 0;
    return 0;
  }
  const uint32_t last = last_entry();
  // The entry is handed back as well as its time, because a ts_index walks on from it in its next
  // sequential lookup.
  entry = position >= offset_of(last) ? last : entry_by_position(position);
  return m_times[entry];
}

int ts_index_table::avg_bytes_between_keyframes() const {
  if (m_loaded && !m_key_frames.empty()) {
    return saturate_cast<int>(
        static_cast<double>(m_ts_size / static_cast<int64_t>(m_key_frames.size())));
  }
  if (m_duration <= 0) return 0;
  // Without key frames, the bytes of five seconds at the file's average rate serve as the
  // distance.
  return saturate_cast<int>(static_cast<double>(m_ts_size * 5000 / m_duration));
}

int ts_index_table::average_speed() const {
  return saturate_cast<int>(static_cast<double>(average_rate()));
}
