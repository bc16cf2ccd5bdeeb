/*
 * Pairs a non-blocking sendmsg with poll, so that one call waits out a full send buffer, on a
 * descriptor that each object closes itself.
 */
#include "transport/native_socket.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

std::shared_ptr<const native_socket> native_socket::duplicate(int fd, datagram_batch::mode how) {
  if (fd < 0) return nullptr;
  int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return nullptr;
  // The constructor is private, so make_shared could not reach it.
  return std::shared_ptr<const native_socket>(new native_socket(copy, how));
}

native_socket::~native_socket() { close(m_fd); }

boost::system::error_code native_socket::send_to(const sockaddr* to, socklen_t to_size,
                                                 const iovec* parts, int count) const {
  msghdr msg = {};
  msg.msg_name = const_cast<sockaddr*>(to);
  msg.msg_namelen = to_size;
  msg.msg_iov = const_cast<iovec*>(parts);
  msg.msg_iovlen = count;
  for (;;) {
    if (sendmsg(m_fd, &msg, MSG_DONTWAIT | MSG_NOSIGNAL) >= 0) return {};
    if (errno == EINTR) continue;
    // Only a full buffer leads to the wait; other errors leave the loop with errno still set for
    // the return.
    if (errno != EAGAIN && errno != EWOULDBLOCK) break;
    pollfd room{m_fd, POLLOUT, 0};
    if (poll(&room, 1, -1) < 0 && errno != EINTR) break;
  }
  return boost::system::error_code(errno, boost::system::system_category());
}
