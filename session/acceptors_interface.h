#ifndef RELAYKEEPER_SESSION_ACCEPTORS_INTERFACE_H
#define RELAYKEEPER_SESSION_ACCEPTORS_INTERFACE_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include "core/mutex.h"
#include "session/acceptors_interface_handler.h"
#include "session/port_test_limit.h"
#include "transport/UDPAcceptorHandler.h"
#include "transport/datagram_batch.h"

class CBuffer;
class CBufferPool;
class UDPAcceptor;
class UDPNetwork;

// The server's public face on UDP: owns the network on the public ports and the acceptor
// of new sessions, checks each request's protocol id, offers the request to its acceptors
// in the order they were added and returns the answer the acceptor wrote (or its own error
// answer) for the UDPAcceptor to send. The acceptors send nothing themselves.
//
// The network receives into the receive pool; answers come from a pool of their own, so
// that however many answers are kept for repeats, the public sockets never lack buffers
// for what live sessions send. Port tests are answered within port_test_limit and never
// kept: a repeat must not be a way around the limit. The limit keeps a share of its answers
// for addresses that have a session (the network has a channel registered for one of their
// endpoints) or opened one lately (an acceptor took a request from there).
//
// Owner: the server object, always through a shared pointer (the UDPAcceptor holds it
// weakly). Threads: requests arrive on I/O pool threads, one at a time (the UDPAcceptor's
// lock); start, stop and add_handler come from the server. m_lock guards the handler list
// and the two pointers and is never held while an acceptor runs: a request works on a copy
// of the list, so stop neither races a request nor waits for one. The port-test limit's
// lock is a leaf, taken without m_lock. The acceptors outlive the front (the server owns
// both).
class acceptors_interface : public UDPAcceptorHandler,
                            public std::enable_shared_from_this<acceptors_interface> {
 public:
  static constexpr int kReadsPerSocket = 10;

  acceptors_interface(boost::asio::io_context& io, std::shared_ptr<CBufferPool> pool,
                      std::shared_ptr<CBufferPool> answers);
  virtual ~acceptors_interface();

  acceptors_interface(const acceptors_interface&) = delete;
  acceptors_interface& operator=(const acceptors_interface&) = delete;

  // false once started, or when h is already in the list.
  bool add_handler(acceptors_interface_handler* h);
  // Opens the ports at address (empty: any), their send buffers sized for `media_senders`
  // pump threads whose batches go as `how` says. An empty list opens nothing: true. false
  // when a port does not open; the ports before it stay open and their requests are served.
  bool start(const std::vector<uint16_t>& ports, const std::string& address,
             unsigned media_senders = 1, datagram_batch::mode how = datagram_batch::mode::single);
  // Forgets the acceptors, stops the acceptor and the network; start may follow again.
  bool stop();
  bool started() const;
  // The public network, or null before start and after stop.
  std::shared_ptr<UDPNetwork> network() const;

  CBuffer* on_udp_acceptor_message(CBuffer* request, boost::asio::ip::udp::endpoint source,
                                   unsigned socket_index, keep& keep_for) override;

 private:
  // false when a port test from source is to be dropped. An address that has a session on
  // network (null: none) gets the share of answers kept for such addresses.
  bool port_test_allowed(const boost::asio::ip::udp::endpoint& source, const UDPNetwork* network);
  // The monotonic clock in milliseconds, as the port-test limit counts.
  static int64_t now_ms();

  // Writes the 28-byte refusal into reply and returns it.
  static CBuffer* error_answer(CBuffer* reply, uint32_t message_id, uint32_t result);

  mutable mutex m_lock;
  std::vector<acceptors_interface_handler*> m_handlers GUARDED_BY(m_lock);  // not owned
  boost::asio::io_context& m_io;
  bool m_started GUARDED_BY(m_lock) = false;
  bool m_stopped GUARDED_BY(m_lock) = false;     // from stop until the next start
  const std::shared_ptr<CBufferPool> m_pool;     // what the network receives into
  const std::shared_ptr<CBufferPool> m_answers;  // what the answers are written into
  port_test_limit m_port_tests;
  std::shared_ptr<UDPNetwork> m_network GUARDED_BY(m_lock);
  std::shared_ptr<UDPAcceptor> m_acceptor GUARDED_BY(m_lock);
};

#endif
