#ifndef RELAYKEEPER_SESSION_PULL_ACCEPTOR_H
#define RELAYKEEPER_SESSION_PULL_ACCEPTOR_H

#include <memory>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include "session/acceptors_interface_handler.h"
#include "session/admission_opening.h"
#include "session/network_sink_handler.h"
#include "session/pull_acceptor_handler.h"
#include "session/pull_request.h"

class SendRecvInterface;

// The first acceptor of the request front: answers port tests itself and takes live pulls
// (V2_PULL_SOURCE) of channels the server has, after the admission opening (peer type,
// multicast, peer kind, parse); a pull of any other name is declined and goes on to the
// download acceptor, which serves the file of that name.
//
// Owner: the server object, which constructs it with itself as handler. Threads: I/O pool
// threads, always inside the UDPAcceptor's lock, so one request at a time. It keeps no state
// of its own but its opening's two constant flags: a declined or refused request leaves
// nothing behind.
class pull_acceptor : public acceptors_interface_handler, public network_sink_handler {
 public:
  pull_acceptor(pull_acceptor_handler* handler, boost::asio::io_context& io, bool clients_allowed,
                bool servers_allowed);
  ~pull_acceptor() override;

  bool on_udp_message(CBuffer* request, CBuffer* reply, std::shared_ptr<UDPNetwork> network,
                      boost::asio::ip::udp::endpoint source, unsigned socket_index,
                      bool& short_keep) override;

  // A sink that fails while this acceptor is still its handler is stopped.
  void on_data_sink_fatal_error(std::shared_ptr<data_sink> sink) override;

 private:
  // For a pull through its opening: declines a name no live channel has, else asks the
  // server, and on its acceptance keeps the answer in the new channel, starts the sink,
  // tells the server and writes the ok answer. A sink that cannot start (the network has no
  // room for its channel) is answered as full.
  bool admit(const pull_request& parsed, CBuffer* request, CBuffer* reply,
             std::shared_ptr<SendRecvInterface> channel, bool& short_keep);

  pull_acceptor_handler* const m_handler;
  const admission_opening m_opening;
  boost::asio::io_context& m_io_service;
};

#endif
