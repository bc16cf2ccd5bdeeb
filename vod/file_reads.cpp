/*
 * Both functions read through the file's own position, so successive calls continue where the last
 * one ended.
 */
#include "vod/file_reads.h"

#include <cerrno>

#include "core/vorn_file.h"

long read_fully(vorn_file& file, uint8_t* buffer, std::size_t length) {
  std::size_t done = 0;
  while (done < length) {
    // Asks only for the remainder: after 300 of 1000 bytes, 700 more at buffer + 300.
    const int got = file.read(buffer + done, static_cast<unsigned long>(length - done));
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    done += static_cast<std::size_t>(got);
  }
  return static_cast<long>(done);
}

long read_fully_at(vorn_file& file, int64_t position, uint8_t* buffer, std::size_t length) {
  if (!file.seek(position, vorn_file::from_begin)) return -1;
  return read_fully(file, buffer, length);
}
