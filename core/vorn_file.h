#ifndef RELAYKEEPER_CORE_VORN_FILE_H
#define RELAYKEEPER_CORE_VORN_FILE_H

#include <cstdint>
#include <string>

// A POSIX file descriptor with 64-bit offsets; video files and their indexes are read
// through it. Every session holds its file open, and the web server waits on its sockets
// with select(), which cannot wait on a descriptor numbered FD_SETSIZE or above: so a file
// takes a descriptor above that range where the limit on descriptors allows, and a
// thousand sessions leave the low numbers to the administration pages.
class vorn_file {
 public:
  enum vorn_file_type { read_only = 0, write_only = 1 };
  enum vorn_file_pos { from_current = 0, from_begin = 1, from_end = 2 };

  vorn_file() = default;
  virtual ~vorn_file();

  vorn_file(const vorn_file&) = delete;
  vorn_file& operator=(const vorn_file&) = delete;

  // write_only opens an existing file only: no creation, no truncation.
  bool open(const std::string& path, vorn_file_type type);
  int read(uint8_t* buf, unsigned long n);
  // Reads n bytes from position without moving the file, so it may run between the
  // sequential reads of someone else. Keeps going over short reads and interrupted calls;
  // returns the bytes read (fewer only at the end of the file) or -1 with errno set.
  // Virtual as the seam through which tests give a reader short reads, as some network and
  // FUSE mounts do.
  virtual long read_at(uint8_t* buf, unsigned long n, int64_t position) const;
  bool seek(int64_t offset, vorn_file_pos pos);
  int64_t tell() const;
  bool close();

  const std::string& path() const { return m_path; }
  bool is_open() const { return m_fd >= 0; }

 private:
  // fd, or a copy of it numbered FD_SETSIZE or above (fd then closed) when one can be had.
  static int above_select_range(int fd);

  std::string m_path;
  int m_fd = -1;
};

#endif
