#ifndef RELAYKEEPER_SESSION_ACCEPTORS_INTERFACE_HANDLER_H
#define RELAYKEEPER_SESSION_ACCEPTORS_INTERFACE_HANDLER_H

#include <memory>

#include <boost/asio/ip/udp.hpp>

class CBuffer;
class UDPNetwork;

// An acceptor behind the request front: offered every new-session request whose protocol
// id the front accepts, in the order the acceptors were added. Called with the
// UDPAcceptor's lock held, so one request at a time.
class acceptors_interface_handler {
 public:
  virtual ~acceptors_interface_handler() = default;

  // request: the datagram (header in host order, session message as received, little-
  // endian); it stays the caller's and must be left as it is, since a declined request goes
  // on to the next acceptor. True: the request was this acceptor's and its answer is in
  // reply (session message from byte 12 on, length covering the datagram). False: not
  // this acceptor's, reply untouched. Set short_keep only when a new session's channel
  // keeps the same reply buffer (addReply).
  virtual bool on_udp_message(CBuffer* request, CBuffer* reply,
                              std::shared_ptr<UDPNetwork> network,
                              boost::asio::ip::udp::endpoint source, unsigned socket_index,
                              bool& short_keep) = 0;
};

#endif
