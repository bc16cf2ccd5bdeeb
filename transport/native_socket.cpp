#include "transport/native_socket.h"

#include <fcntl.h>
#include <unistd.h>

std::shared_ptr<const native_socket> native_socket::duplicate(int fd) {
  if (fd < 0) return nullptr;
  int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return nullptr;
  return std::shared_ptr<const native_socket>(new native_socket(copy));
}

native_socket::~native_socket() { close(m_fd); }
