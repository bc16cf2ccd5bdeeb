#ifndef RELAYKEEPER_TRANSPORT_NATIVE_SOCKET_H
#define RELAYKEEPER_TRANSPORT_NATIVE_SOCKET_H

#include <sys/socket.h>
#include <sys/uio.h>

#include <memory>

#include <boost/system/error_code.hpp>

#include "transport/datagram_batch.h"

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
  // A duplicate of fd, or null when fd is not open or cannot be duplicated. Batches sent on
  // it go as `how` says (the way the server found at start).
  static std::shared_ptr<const native_socket> duplicate(int fd, datagram_batch::mode how);
  ~native_socket();

  native_socket(const native_socket&) = delete;
  native_socket& operator=(const native_socket&) = delete;

  int fd() const { return m_fd; }
  datagram_batch::mode batch_mode() const { return m_batch_mode; }

  // Sends the gathered parts as one datagram to `to`, waiting (poll for output, no time
  // limit) while the send buffer is full. Takes no lock: a shutdown of the socket (the
  // network's stop) ends the wait, and the send then fails. Empty on success.
  boost::system::error_code send_to(const sockaddr* to, socklen_t to_size, const iovec* parts,
                                    int count) const;

 private:
  native_socket(int fd, datagram_batch::mode how) : m_fd(fd), m_batch_mode(how) {}

  const int m_fd;
  const datagram_batch::mode m_batch_mode;
};

#endif
