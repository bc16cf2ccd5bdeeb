/*
 * Serves small reads from a buffer refilled by one larger file read, and passes large ones
 * straight to the caller's memory. Both paths advance m_position by the bytes delivered, not by
 * those fetched.
 */
#include "vod/file_read_ahead.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/vorn_file.h"

file_read_ahead::file_read_ahead(std::size_t capacity) : m_buffer(std::max<std::size_t>(capacity, 1)) {}

bool file_read_ahead::seek(vorn_file& file, int64_t position) {
  // Emptied before the move, since buffered bytes belong to the old position.
  m_begin = m_end = 0;
  if (!file.seek(position, vorn_file::from_begin)) return false;
  m_position = position;
  return true;
}

long file_read_ahead::read(vorn_file& file, std::uint8_t* out, std::size_t length) {
  std::size_t done = 0;
  while (done < length) {
    if (m_begin == m_end) {
      // A request as large as the buffer gains nothing from it.
      const bool direct = length - done >= m_buffer.size();
      std::uint8_t* into = direct ? out + done : m_buffer.data();
      const std::size_t want = direct ? length - done : m_buffer.size();
      const int got = file.read(into, static_cast<unsigned long>(want));
      if (got < 0) {
        if (errno == EINTR) continue;
        return -1;
      }
      if (got == 0) break;
      // Direct bytes bypass the buffer, which stays empty, so the loop chooses afresh for the
      // rest.
      if (direct) {
        done += static_cast<std::size_t>(got);
        m_position += got;
        continue;
      }
      m_begin = 0;
      m_end = static_cast<std::size_t>(got);
    }
    // With an 8-byte buffer, a second 5-byte read takes the 3 left over, refills, then takes 2.
    const std::size_t take = std::min(length - done, m_end - m_begin);
    std::memcpy(out + done, m_buffer.data() + m_begin, take);
    m_begin += take;
    done += take;
    m_position += static_cast<int64_t>(take);
  }
  return static_cast<long>(done);
}
