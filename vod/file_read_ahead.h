#ifndef RELAYKEEPER_VOD_FILE_READ_AHEAD_H
#define RELAYKEEPER_VOD_FILE_READ_AHEAD_H

#include <cstddef>
#include <cstdint>
#include <vector>

class vorn_file;

// Reads a file in order through a buffer of its own, so that a batch of packets costs one
// read call instead of one a packet (a streaming server spends much of its time in them).
// It knows the position its reader has got to, which lies behind the file's own position by
// what is still buffered; whoever moves the file's position goes through seek.
//
// Owner: file_vod_source. Not thread-safe: the source's distributor thread drives it.
class file_read_ahead {
 public:
  explicit file_read_ahead(std::size_t capacity);

  // Forgets what is buffered and goes on from `position`; false when the file cannot seek.
  bool seek(vorn_file& file, int64_t position);
  // Up to `length` bytes from the reader's position: fewer only at the end of the file
  // (0 there), -1 with errno set when the file cannot be read.
  long read(vorn_file& file, std::uint8_t* out, std::size_t length);
  int64_t position() const { return m_position; }

 private:
  std::vector<std::uint8_t> m_buffer;
  std::size_t m_begin = 0;  // what is buffered: [m_begin, m_end)
  std::size_t m_end = 0;
  int64_t m_position = 0;
};

#endif
