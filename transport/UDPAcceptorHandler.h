#ifndef RELAYKEEPER_TRANSPORT_UDPACCEPTORHANDLER_H
#define RELAYKEEPER_TRANSPORT_UDPACCEPTORHANDLER_H

#include <boost/asio/ip/udp.hpp>

class CBuffer;

// Answers the session requests that reach the acceptor; the request front implements it.
// The acceptor calls it one request at a time and holds it only weakly.
class UDPAcceptorHandler {
 public:
  // How long the acceptor keeps an answer for the repeats of its request.
  enum class keep {
    full,   // 3000 ms
    brief,  // 150 ms: a new session's channel was given the answer and keeps it itself
    none,   // an answer not worth keeping: a repeat is answered afresh
  };

  // request: the datagram, header in host order, length set; it stays the acceptor's.
  // Returns the answer with its session message written from byte 12 on and its length
  // covering the datagram (the acceptor writes the header), or null to send nothing.
  // keep_for comes in as keep::full.
  virtual CBuffer* on_udp_acceptor_message(CBuffer* request,
                                           boost::asio::ip::udp::endpoint source,
                                           unsigned socket_index, keep& keep_for) = 0;

 protected:
  ~UDPAcceptorHandler() = default;
};

#endif
