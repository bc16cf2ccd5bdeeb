/*
 * Writes the media and index files that the tests read back, and checks bytes against the pattern.
 * Content comes from pattern_byte alone, both when writing and when comparing, so a change to it
 * stays consistent across the two. Index files are put together in memory by index_writer and then
 * written whole. Failed creates and writes throw, which stops a test from running on a half-made
 * file.
 */
#include "media_fixture.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

#include "core/byte_order.h"

namespace {

// Writes the pattern for [from, from + length) into an open descriptor, each byte the
// pattern's at origin + its offset.
void write_pattern(int fd, int64_t from, int64_t length, int64_t origin = 0) {
  std::vector<uint8_t> block(1 << 16);
  for (int64_t at = from; at < from + length;) {
    const std::size_t n = static_cast<std::size_t>(
        std::min<int64_t>(static_cast<int64_t>(block.size()), from + length - at));
    for (std::size_t i = 0; i < n; ++i)
      block[i] = pattern_byte(origin + at + static_cast<int64_t>(i));
    // Writing at an absolute offset leaves what lies before `from` untouched, which the sparse
    // files depend on. A short write counts as a failure.
    if (::pwrite(fd, block.data(), n, static_cast<off_t>(at)) != static_cast<ssize_t>(n)) {
      throw std::runtime_error("pattern write failed");
    }
    at += static_cast<int64_t>(n);
  }
}

int create(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
  if (fd < 0) throw std::runtime_error("cannot create " + file.string());
  return fd;
}

}  // namespace

uint8_t pattern_byte(int64_t offset) {
  uint8_t word[4];
  // For offset 0x1236 the word is 00 00 12 34 and the byte at index 2 is 0x12. The pattern repeats
  // every 4 GiB, as only the low 32 bits are kept.
  byte_order::store_be32(word, static_cast<uint32_t>(offset & ~int64_t(3)));
  return word[offset & 3];
}

void write_pattern_file(const std::filesystem::path& file, int64_t size, int64_t origin) {
  const int fd = create(file);
  write_pattern(fd, 0, size, origin);
  ::close(fd);
}

void write_timed_file(const std::filesystem::path& file, int64_t size, uint32_t duration_ms,
                      int64_t origin, int64_t frame_bytes, int key_every) {
  write_pattern_file(file, size, origin);
  index_writer index(static_cast<uint64_t>(size));
  int frame = 0;
  // Stops short of size - 1, which is kept for the closing frame below. Frame 0 is a key frame;
  // frame_bytes must be positive or the loop never ends.
  for (int64_t at = 0; at < size - 1; at += frame_bytes, ++frame) {
    // Multiplying before dividing keeps the precision: offset 1400 of 30000 bytes over 2000 ms
    // gives 93.
    index.add(static_cast<uint64_t>(at), static_cast<uint32_t>(at * duration_ms / size),
              frame % key_every == 0);
  }
  index.frame(static_cast<uint64_t>(size - 1), duration_ms).write(file.string() + ".index");
}

void write_sparse_pattern_file(const std::filesystem::path& file, int64_t size, int64_t from,
                               int64_t length) {
  const int fd = create(file);
  // Extends the newly emptied file to its full size without writing data, so the unwritten parts
  // read as zeros.
  if (::ftruncate(fd, static_cast<off_t>(size)) != 0) {
    ::close(fd);
    throw std::runtime_error("cannot size " + file.string());
  }
  write_pattern(fd, from, length);
  ::close(fd);
}

int64_t pattern_mismatch(const uint8_t* data, std::size_t length, int64_t offset) {
  for (std::size_t i = 0; i < length; ++i) {
    if (data[i] != pattern_byte(offset + static_cast<int64_t>(i))) {
      // The result is a place in the pattern, not an index into data: a difference at data[3] with
      // offset 1316 gives 1319.
      return offset + static_cast<int64_t>(i);
    }
  }
  return -1;
}

void write_bytes(const std::filesystem::path& file, const std::vector<uint8_t>& bytes) {
  const int fd = create(file);
  // The result is kept so that the descriptor is closed before any throw.
  const bool ok = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  ::close(fd);
  if (!ok) throw std::runtime_error("write failed: " + file.string());
}

index_writer& index_writer::add(uint64_t offset, uint32_t time_ms, bool key) {
  // Entries stay in the order added, with no sorting or checking, so a test can build an index
  // that is out of order.
  m_entries.push_back({offset, time_ms, key});
  return *this;
}

index_writer& index_writer::trailing(std::size_t bytes) {
  m_trailing = bytes;
  return *this;
}

std::vector<uint8_t> index_writer::bytes() const {
  // Two entries and 5 trailing bytes make 16 + 24 + 5 + 4 = 49 bytes. The zero fill supplies the
  // trailing bytes.
  std::vector<uint8_t> out(entries_at + m_entries.size() * entry_size + m_trailing + 4, 0);
  const uint8_t start[4] = {0xD0, 0xC0, 0xFF, 0xEE};
  const uint8_t end[4] = {0xEE, 0xFF, 0xC0, 0xD0};
  std::copy(start, start + 4, out.begin());
  byte_order::store_le32(&out[version_at], 1);
  byte_order::store_le64(&out[size_at], m_media_size);
  uint8_t* at = &out[entries_at];
  for (const entry& e : m_entries) {
    // The offset is big-endian with the key flag in its top bit, unlike the little-endian fields
    // around it: a key frame at 700 is stored as 80 00 00 00 00 00 02 BC.
    byte_order::store_be64(at, e.offset | (e.key ? uint64_t(1) << 63 : 0));
    byte_order::store_le32(at + 8, e.time);
    at += entry_size;
  }
  std::copy(end, end + 4, out.end() - 4);
  return out;
}
