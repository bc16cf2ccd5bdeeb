/*
 * Puts each question to the kernel with one system call on the caller's descriptor.
 */
#include "session/send_queue_probe.h"

#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

bool send_queue_probe::send_buffer_size(int fd, int& size) {
  socklen_t length = sizeof size;
  return getsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, &length) == 0;
}

int send_queue_probe::queued_bytes(int fd, int& bytes) { return ioctl(fd, SIOCOUTQ, &bytes); }

std::shared_ptr<send_queue_probe> send_queue_probe::system() {
  // Built on the first call, which C++ makes thread-safe, then shared.
  static const auto probe = std::make_shared<send_queue_probe>();
  return probe;
}
