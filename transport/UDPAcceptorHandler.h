#ifndef RELAYKEEPER_TRANSPORT_UDPACCEPTORHANDLER_H
#define RELAYKEEPER_TRANSPORT_UDPACCEPTORHANDLER_H

#include <boost/asio/ip/udp.hpp>

class CBuffer;

// Answers the session requests that reach the acceptor; the request front implements it.
// The acceptor calls it one request at a time and holds it only weakly.
class UDPAcceptorHandler {
 public:
  // request: the datagram, header in host order, length set; it stays the acceptor's.
  // Returns the answer with its session message written from byte 12 on and its length
  // covering the datagram (the acceptor writes the header), or null to send nothing.
  // short_keep comes in false; set it when the answer buffer was also given to a new
  // session's channel with addReply, which then keeps it for repeats itself.
  virtual CBuffer* on_udp_acceptor_message(CBuffer* request,
                                           boost::asio::ip::udp::endpoint source,
                                           unsigned socket_index, bool& short_keep) = 0;

 protected:
  ~UDPAcceptorHandler() = default;
};

#endif
