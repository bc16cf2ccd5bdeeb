#ifndef RELAYKEEPER_TESTS_VOD_MEDIA_FIXTURE_H
#define RELAYKEEPER_TESTS_VOD_MEDIA_FIXTURE_H

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// Media files whose content tells where it came from: every 4-byte word, aligned to 4,
// holds the low 32 bits of its own offset, big-endian. A byte read from the wrong place, a
// byte lost or a byte repeated shows up as a mismatch with pattern_byte. Files that must be
// told apart start their pattern at different origins: byte o of such a file is
// pattern_byte(origin + o).

uint8_t pattern_byte(int64_t offset);

// Writes a pattern file of `size` bytes whose first byte is pattern_byte(origin).
void write_pattern_file(const std::filesystem::path& file, int64_t size, int64_t origin = 0);

// A pattern file (from `origin`) with its index beside it: a frame every `frame_bytes`
// bytes from 0, every `key_every`-th of them a key frame, times in proportion to the offsets
// (offset x duration / size, truncated), and a last frame at size - 1 at duration_ms.
void write_timed_file(const std::filesystem::path& file, int64_t size, uint32_t duration_ms,
                      int64_t origin, int64_t frame_bytes, int key_every);

// A sparse file of `size` bytes that holds the pattern only in [from, from + length) and
// zeros (holes) elsewhere: a file over 4 GiB costs only the pattern's blocks on disk.
void write_sparse_pattern_file(const std::filesystem::path& file, int64_t size, int64_t from,
                               int64_t length);

// Offset of the first byte of data[0..length) that differs from the pattern at `offset` on,
// or -1 when all match.
int64_t pattern_mismatch(const uint8_t* data, std::size_t length, int64_t offset);

void write_bytes(const std::filesystem::path& file, const std::vector<uint8_t>& bytes);

// Builds transport-stream index files, well-formed by default; tests corrupt any byte of
// bytes() before writing it out.
class index_writer {
 public:
  explicit index_writer(uint64_t media_size) : m_media_size(media_size) {}

  index_writer& frame(uint64_t offset, uint32_t time_ms) { return add(offset, time_ms, false); }
  index_writer& key(uint64_t offset, uint32_t time_ms) { return add(offset, time_ms, true); }
  index_writer& add(uint64_t offset, uint32_t time_ms, bool key);
  // Bytes left between the last entry and the end mark (fewer than an entry).
  index_writer& trailing(std::size_t bytes);

  // Start mark, version 1, media size, entries, trailing bytes, end mark.
  std::vector<uint8_t> bytes() const;
  void write(const std::filesystem::path& file) const { write_bytes(file, bytes()); }

  // Byte offsets of the fields, for corrupting them.
  static constexpr std::size_t version_at = 4;
  static constexpr std::size_t size_at = 8;
  static constexpr std::size_t entries_at = 16;
  static constexpr std::size_t entry_size = 12;

 private:
  struct entry {
    uint64_t offset;
    uint32_t time;
    bool key;
  };
  uint64_t m_media_size;
  std::vector<entry> m_entries;
  std::size_t m_trailing = 0;
};

#endif
