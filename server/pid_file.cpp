#include "server/pid_file.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

namespace {

// The kernel's name of a process (its program's file name, cut to 15 characters); empty
// when it cannot be read.
std::string program_name(const std::string& pid) {
  std::ifstream in("/proc/" + pid + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

bool write_all(int fd, const std::string& text) {
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    written += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

pid_file::pid_file(std::filesystem::path path) : m_path(std::move(path)) {}

pid_file::~pid_file() {
  if (m_claimed && read_id(m_path) == ::getpid()) ::unlink(m_path.c_str());
}

pid_t pid_file::read_id(const std::filesystem::path& path) {
  std::ifstream in(path);
  long id = 0;
  if (!(in >> id) || id <= 0 || id != static_cast<pid_t>(id)) return 0;
  return static_cast<pid_t>(id);
}

bool pid_file::is_this_program(pid_t pid) {
  if (pid == ::getpid()) return false;
  if (::kill(pid, 0) != 0 && errno != EPERM) return false;
  const std::string name = program_name(std::to_string(pid));
  // Without the kernel's names nothing tells a live server from another program: the
  // process is taken for a server, and nothing of its is overwritten.
  return name.empty() || name == program_name("self");
}

pid_file::outcome pid_file::claim(pid_t& holder, std::string& error) {
  // Twice at most: the second time after a stale file was removed.
  for (int attempt = 0; attempt < 2; ++attempt) {
    const int fd = ::open(m_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
      const bool written = write_all(fd, std::to_string(::getpid()) + "\n");
      ::close(fd);
      if (!written) {
        error = std::strerror(errno);
        ::unlink(m_path.c_str());
        return failed;
      }
      m_claimed = true;
      return claimed;
    }
    if (errno != EEXIST) {
      error = std::strerror(errno);
      return failed;
    }
    const pid_t named = read_id(m_path);
    if (named > 0 && is_this_program(named)) {
      holder = named;
      return held;
    }
    ::unlink(m_path.c_str());
  }
  error = "it was made again by another process while it was being replaced";
  return failed;
}
