#ifndef RELAYKEEPER_TRANSPORT_UDPNETWORK_H
#define RELAYKEEPER_TRANSPORT_UDPNETWORK_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/system/error_code.hpp>

#include "core/mutex.h"
#include "transport/UDPNetworkAcceptor.h"
#include "transport/UDPNetworkEndpoint.h"
#include "transport/UDPNetworkHandler.h"
#include "transport/UDPSocketProvider.h"
#include "transport/atomic_map.h"
#include "transport/native_socket.h"
#include "transport/network_error_faker.h"

class CBuffer;
class CBufferPool;

// The server's public UDP sockets. Every socket keeps a fixed number of reads pending, each
// into a buffer of the receive pool; a datagram goes to the handler registered for its
// sender, or, when there is none or it declines, to the acceptor. Sends are synchronous on
// the caller's thread. The socket index used everywhere is the position of the socket's
// endpoint in the list given to start (0 = first).
//
// Always owned through a shared pointer: every pending read and retry timer holds one.
// Every public operation may be called from any thread, also while stop runs. Reading,
// routing and sending take no lock of the network's (their snapshots are read with
// std::atomic_load, which in libstdc++ briefly takes a library-internal lock, never one a
// caller holds); start, stop and configure_multicast take the sockets
// lock, and the endpoint map's writers its own lock, never both at once.
class UDPNetwork : public std::enable_shared_from_this<UDPNetwork> {
 public:
  using endpoint = boost::asio::ip::udp::endpoint;
  static constexpr int kMaxHandlers = 1024;  // endpoints registered at once
  using handler_map = atomic_map<endpoint, std::shared_ptr<UDPNetworkHandler>, kMaxHandlers, 8>;

  // acceptor may be empty; the network never owns it. flag and probability are kept for
  // the socket providers and the error faker.
  UDPNetwork(boost::asio::io_context& service, std::shared_ptr<CBufferPool> pool,
             std::weak_ptr<UDPNetworkAcceptor> acceptor, bool flag, float probability);
  virtual ~UDPNetwork();

  UDPNetwork(const UDPNetwork&) = delete;
  UDPNetwork& operator=(const UDPNetwork&) = delete;

  // Opens one socket per endpoint, in order, with `reads` reads pending on each. false when
  // already started, or at the first endpoint that does not open (the earlier ones stay
  // open and reading, the later ones are not tried). An empty list opens nothing: true.
  virtual bool start(std::vector<UDPNetworkEndpoint> endpoints, int reads);
  // One endpoint per port, all at local_ip (null: any address).
  virtual bool start(std::vector<uint16_t> ports, const char* local_ip, int reads);
  virtual bool start(uint16_t port, const char* local_ip, int reads);
  // Why the last start stopped at an endpoint ("port 2077: Address already in use"); empty
  // when it did not.
  std::string start_error();
  virtual void gogo();
  // Closes every socket, forgets the acceptor and empties the endpoint map. start may run
  // again afterwards; socket indexes then begin at 0 again. The reads it ends complete after
  // it returns, on the I/O threads, and hold their socket until then: a start on the same
  // port succeeds once they have completed and every holder of sock0 has let go.
  virtual bool stop();

  // Registers handler for remote, replacing any earlier one; false when 1024 endpoints are
  // registered and remote is not one of them.
  virtual bool addHandler(endpoint remote, std::shared_ptr<UDPNetworkHandler> handler);
  // Removes whatever handler is registered for remote; false when there is none.
  virtual bool removeHandler(endpoint remote);
  // Removes remote's registration only while it is still `handler`: a handler that stops
  // must not remove the one that replaced it. false when remote has no handler or another.
  virtual bool removeHandler(endpoint remote, const std::shared_ptr<UDPNetworkHandler>& handler);
  virtual void setAcceptor(std::weak_ptr<UDPNetworkAcceptor> acceptor);
  // Whether a handler is registered for some endpoint of this address, whatever its port:
  // the address has a session. Lock-free, from any thread.
  bool has_handler_at(const boost::asio::ip::address& address) const;

  // Sends head's valid bytes followed by payload's (payload may be null) as one datagram
  // from socket socket_index, waiting while the socket's send buffer is full; takes no lock
  // of the network's, so stop never waits for it (its shutdown ends the wait, and the send fails). Releases
  // head and payload in every case; false when the datagram was not sent, also for a null
  // head or a socket index that has no open socket. The bool is not used.
  virtual bool send(endpoint remote, unsigned socket_index, CBuffer* head, CBuffer* payload,
                    bool);
  // Sends buf's valid bytes without their first `skip`; buf stays the caller's.
  virtual bool simple_async_send(endpoint remote, unsigned socket_index, CBuffer* buf, int skip);
  // The local port of that socket; 0 when there is no such socket (never started, stopped).
  virtual uint16_t getPort(int socket_index);
  // Multicast time-to-live for the sockets opened from now on.
  virtual bool configure_multicast(uint16_t hops);
  // The pump threads that send media on socket 0, for the send buffers of the sockets opened
  // from now on (see UDPSingleSocketProvider), and the way their batches go
  // (native_socket::batch_mode).
  void set_media_senders(unsigned senders, datagram_batch::mode how);
  virtual std::shared_ptr<CBufferPool> get_recv_buffers();

  // Completions of asynchronous sends: release what was sent and log a failure.
  virtual void handleSend(const boost::system::error_code& error, CBuffer* head,
                          CBuffer* payload);
  virtual void handle_simple_send(const boost::system::error_code& error, CBuffer* buf);

  // Socket 0 for media sent past the network, held open for as long as the caller keeps
  // it (see native_socket); null when there is no socket (never started, stopped). A holder
  // that keeps it after stop keeps the socket, and with it its port, bound: a start on that
  // port fails until the holder lets go. stop names such a socket and the number of its
  // holders in a warning line; it cannot tell who they are, nor free the port under them.
  std::shared_ptr<const native_socket> sock0();

 private:
  using socket_ptr = std::shared_ptr<UDPSocketProvider>;

  // One open public socket. Reads are issued on it concurrently without a lock: each
  // announces itself in `users`, and closing waits only for the reads being issued at that
  // moment (a few instructions each) before it marks the socket closed (-1), after which
  // no read enters. Sends never touch the Asio socket: they use `sender`.
  struct open_socket {
    open_socket(socket_ptr p, std::shared_ptr<const native_socket> s, uint16_t local_port)
        : provider(std::move(p)), sender(std::move(s)), port(local_port) {}
    bool enter();
    void leave() { users.fetch_sub(1); }
    void close();

    const socket_ptr provider;
    const std::shared_ptr<const native_socket> sender;  // see native_socket
    const uint16_t port;
    std::atomic<int32_t> users{0};
  };
  using open_socket_ptr = std::shared_ptr<open_socket>;
  using socket_list = std::vector<open_socket_ptr>;

  // One pending read. Its buffer is released here only when the read's completion is
  // destroyed without having run (the I/O service went away with reads pending).
  struct async_receive_deleter {
    async_receive_deleter(CBuffer* buf, open_socket_ptr s) : buffer(buf), socket(std::move(s)) {}
    ~async_receive_deleter();
    endpoint sender;
    CBuffer* buffer;
    open_socket_ptr socket;  // the socket read from: a late completion never renews on another
  };

  // Issue one read on `socket`, which was opened as socket_index.
  void receive(unsigned socket_index, const open_socket_ptr& socket);
  void receive_restart(const boost::system::error_code& error, unsigned socket_index,
                       const open_socket_ptr& socket);
  void handleReceive(const boost::system::error_code& error, unsigned bytes, CBuffer* buf,
                     unsigned socket_index,
                     const std::shared_ptr<async_receive_deleter>& pending);
  void route(const boost::system::error_code& error, unsigned bytes, CBuffer* buf,
             unsigned socket_index, const endpoint& sender);
  std::shared_ptr<UDPNetworkAcceptor> acceptor() const;
  // The open socket at socket_index, or null; no lock of the network's.
  open_socket_ptr socket_at(unsigned socket_index) const;
  boost::system::error_code send_parts(const endpoint& remote, unsigned socket_index,
                                       const iovec* parts, int count) const;

  // Snapshots that the per-datagram paths read with std::atomic_load and that start, stop
  // and setAcceptor replace whole with std::atomic_store: routing, reads and sends take no
  // lock of the network's.
  std::atomic<bool> m_stopped{true};
  handler_map m_handlers;
  std::shared_ptr<const std::weak_ptr<UDPNetworkAcceptor>> m_acceptor;
  std::shared_ptr<const socket_list> m_sockets = std::make_shared<const socket_list>();
  const std::shared_ptr<CBufferPool> m_pool;
  boost::asio::io_context& m_service;
  const bool m_flag;
  // Taken by start, stop, configure_multicast, set_media_senders and start_error only: one
  // of them at a time.
  mutex m_sockets_lock;
  std::string m_start_error GUARDED_BY(m_sockets_lock);
  bool m_multicast GUARDED_BY(m_sockets_lock) = false;
  uint16_t m_hops GUARDED_BY(m_sockets_lock) = 1;
  unsigned m_media_senders GUARDED_BY(m_sockets_lock) = 1;
  datagram_batch::mode m_batch_mode GUARDED_BY(m_sockets_lock) = datagram_batch::mode::single;
  network_error_faker m_error_faker;
};

#endif
