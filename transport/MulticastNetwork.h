#ifndef RELAYKEEPER_TRANSPORT_MULTICASTNETWORK_H
#define RELAYKEEPER_TRANSPORT_MULTICASTNETWORK_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/system/error_code.hpp>

#include "core/mutex.h"
#include "transport/UDPNetworkHandler.h"

class CBuffer;
class CBufferPool;

// Joins one IPv4 multicast group on one port and hands every datagram to one handler,
// with 10 reads pending. Always owned through a shared pointer: every pending read and
// retry timer holds one, so an owner stops the receiver before dropping it.
//
// Threads: any (the owning channel's start and stop, the reads' completions on the I/O
// pool). One lock guards the socket, the handler and the group; under it only the receive
// pool's lock and the log's are taken, and the handler runs without it.
class MulticastNetwork : public std::enable_shared_from_this<MulticastNetwork> {
 public:
  // The handler is held weakly: a receiver never calls a handler that has gone.
  MulticastNetwork(boost::asio::io_context& service, std::weak_ptr<UDPNetworkHandler> handler,
                   std::shared_ptr<CBufferPool> pool);
  virtual ~MulticastNetwork();

  MulticastNetwork(const MulticastNetwork&) = delete;
  MulticastNetwork& operator=(const MulticastNetwork&) = delete;

  // Binds port at local_ip (empty: any address), joins group there and starts reading.
  // From its first step on the receiver counts as started, so after a failure (false, with
  // a log line) only stop lets it start again. A group that is not an IPv4 address and hops
  // above 255 raise boost::system::system_error and std::out_of_range.
  bool start(const std::string& group, uint16_t port, const std::string& local_ip, uint16_t hops);
  // Leaves the group and closes the socket; false when not started.
  bool stop();

  virtual void setHandler(std::weak_ptr<UDPNetworkHandler> handler);
  // While ssrc is not 0, bytes 8-11 of every datagram are reversed before it is handed on.
  virtual void setSSRC(uint32_t ssrc);

  // Completion of an asynchronous send; nothing sends on a receiver.
  void handleSend(const boost::system::error_code& error, CBuffer* buf);

 private:
  struct async_receive_deleter {
    async_receive_deleter(CBuffer* buf, uint32_t start) : buffer(buf), generation(start) {}
    ~async_receive_deleter();
    CBuffer* buffer;
    const uint32_t generation;  // the start the read belongs to
  };

  // Issues one read for the start numbered `generation`, unless the receiver has been
  // stopped since.
  void receive(uint32_t generation) EXCLUDES(m_lock);
  void receive_locked(uint32_t generation) REQUIRES(m_lock);
  void receive_restart(const boost::system::error_code& error, uint32_t generation);
  bool handleReceive(const boost::system::error_code& error, unsigned bytes, CBuffer* buf,
                     const std::shared_ptr<async_receive_deleter>& pending);
  // Joins the stored group on the interface at local and sets the time-to-live.
  bool join(const boost::asio::ip::address_v4& local, uint16_t hops) REQUIRES(m_lock);
  std::shared_ptr<UDPNetworkHandler> handler() EXCLUDES(m_lock);

  std::atomic<bool> m_stopped{true};
  // Counts the stops: a read ended by one renews nothing, even once start has run again.
  std::atomic<uint32_t> m_generation{0};
  std::atomic<uint32_t> m_ssrc{0};
  boost::asio::io_context& m_service;
  const std::shared_ptr<CBufferPool> m_pool;
  mutex m_lock;
  boost::asio::ip::udp::socket m_socket GUARDED_BY(m_lock);
  std::weak_ptr<UDPNetworkHandler> m_handler GUARDED_BY(m_lock);
  std::string m_group GUARDED_BY(m_lock);
};

#endif
