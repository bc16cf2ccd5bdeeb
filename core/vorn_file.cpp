/*
 * Wraps one descriptor, with -1 for no open file. open moves a new descriptor out of select()'s
 * range before storing it. read, seek and tell share the kernel's file offset, while read_at
 * passes its own position.
 */
#include "core/vorn_file.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/select.h>
#include <unistd.h>

static_assert(sizeof(off_t) == 8, "build with _FILE_OFFSET_BITS=64: video files pass 2 GiB");

vorn_file::~vorn_file() { close(); }

bool vorn_file::open(const std::string& path, vorn_file_type type) {
  int flags;
  switch (type) {
    case read_only:
      flags = O_RDONLY;
      break;
    case write_only:
      flags = O_WRONLY;
      break;
    default:
      // Returning before close leaves a file already held open.
      return false;
  }
  close();  // a wrapper that still holds a file lets it go rather than leak it
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
  // The object is now closed, though m_path still names the earlier file.
  if (fd < 0) return false;
  m_fd = above_select_range(fd);
  m_path = path;
  return true;
}

int vorn_file::above_select_range(int fd) {
  if (fd >= FD_SETSIZE) return fd;
  // Takes the lowest free number from FD_SETSIZE up.
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, FD_SETSIZE);
  if (moved < 0) return fd;  // the limit on descriptors leaves no room up there
  ::close(fd);
  return moved;
}

int vorn_file::read(uint8_t* buf, unsigned long n) {
  return static_cast<int>(::read(m_fd, buf, n));
}

long vorn_file::read_at(uint8_t* buf, unsigned long n, int64_t position) const {
  unsigned long done = 0;
  while (done < n) {
    // If 60 of 100 bytes arrive, the next call asks for 40 at position + 60.
    const ssize_t got = ::pread(m_fd, buf + done, n - done, static_cast<off_t>(position + done));
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      // Bytes read before the error are not reported.
      return -1;
    }
    done += static_cast<unsigned long>(got);
  }
  return static_cast<long>(done);
}

bool vorn_file::seek(int64_t offset, vorn_file_pos pos) {
  int whence;
  switch (pos) {
    case from_current:
      whence = SEEK_CUR;
      break;
    case from_begin:
      whence = SEEK_SET;
      break;
    case from_end:
      whence = SEEK_END;
      break;
    default:
      return false;
  }
  return ::lseek(m_fd, static_cast<off_t>(offset), whence) != static_cast<off_t>(-1);
}

int64_t vorn_file::tell() const { return ::lseek(m_fd, 0, SEEK_CUR); }

bool vorn_file::close() {
  if (m_fd >= 0) {
    ::close(m_fd);
    // Keeps a second close, such as the destructor's, from closing a number since reused
    // elsewhere.
    m_fd = -1;
  }
  return true;
}
