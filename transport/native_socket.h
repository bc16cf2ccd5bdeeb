#ifndef RELAYKEEPER_TRANSPORT_NATIVE_SOCKET_H
#define RELAYKEEPER_TRANSPORT_NATIVE_SOCKET_H

#include <memory>

// A descriptor of its own onto one of the network's sockets, for senders that work past
// the network (the sessions' media go out with sendmsg on it). It stays open, and its
// number stays this socket's, until the last holder lets go: a sender racing
// UDPNetwork::stop sends on a socket that stop has shut down, where the send fails,
// never on whatever file the kernel gave a freed number to. While any holder keeps it,
// the socket's port stays bound.
//
// Owner: shared by the network and every sender that asked for it. Threads: any; the
// descriptor never changes.
class native_socket {
 public:
  // A duplicate of fd, or null when fd is not open or cannot be duplicated.
  static std::shared_ptr<const native_socket> duplicate(int fd);
  ~native_socket();

  native_socket(const native_socket&) = delete;
  native_socket& operator=(const native_socket&) = delete;

  int fd() const { return m_fd; }

 private:
  explicit native_socket(int fd) : m_fd(fd) {}

  const int m_fd;
};

#endif
