#ifndef RELAYKEEPER_TRANSPORT_SENDRECVINTERFACE_H
#define RELAYKEEPER_TRANSPORT_SENDRECVINTERFACE_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include <boost/asio/ip/address_v4.hpp>

#include "core/mutex_lock.h"
#include "transport/SendRecvHandler.h"
#include "transport/native_socket.h"

class CBuffer;

// A session's message channel to one receiver: numbered, kept and re-sent session messages,
// answers matched and answered, every other datagram passed on to the handler.
//
// Owner: the session's sink, through a shared pointer. Threads: any; the handler's lock is a
// leaf, held only to copy or replace the handler, and the SSRC is atomic.
class SendRecvInterface {
 public:
  SendRecvInterface() = default;
  virtual ~SendRecvInterface() = default;

  SendRecvInterface(const SendRecvInterface&) = delete;
  SendRecvInterface& operator=(const SendRecvInterface&) = delete;

  // false when the channel cannot receive from its receiver: it is not started then.
  virtual bool start(std::weak_ptr<SendRecvHandler> handler) {
    set_handler(std::move(handler));
    return true;
  }
  virtual void stop() { set_handler({}); }
  virtual void setSSRC(uint32_t ssrc) { m_ssrc.store(ssrc, std::memory_order_relaxed); }
  virtual uint32_t getSSRC() { return m_ssrc.load(std::memory_order_relaxed); }
  virtual void getLocalEndpoint(boost::asio::ip::address_v4* address, uint16_t* port) = 0;
  virtual void getEndpoint(boost::asio::ip::address_v4* address, uint16_t* port) = 0;
  virtual void setEndpoint(boost::asio::ip::address_v4 address, uint16_t port) = 0;
  // The channel writes the header; buf's reference passes to the channel.
  virtual bool send_qirx_message(CBuffer* buf, bool reliable, bool, bool resend, bool flag) = 0;
  // Sends head (header in host order, converted here) followed by payload; both released.
  virtual bool send_message(CBuffer* head, CBuffer* payload, bool, bool flag) = 0;
  virtual void addReply(CBuffer* request, CBuffer* answer) {}
  // Sends `answer` (header in host order) as the answer to the request of that kind, msg_seq
  // and SSRC, after the handler returned without one; a request of kind 1 keeps it for its
  // repeats, as an answer returned by the handler is kept. The answer is released.
  virtual void send_answer(uint16_t kind, uint32_t seq, uint32_t ssrc, CBuffer* answer) = 0;
  virtual bool start_multicast_recv(std::string group, uint16_t port) { return false; }
  virtual bool stop_multicast_recv() { return false; }
  // The network's first socket, whatever port this channel uses: the sessions send their
  // media on it directly. Null when the channel has no network or it has no socket.
  virtual std::shared_ptr<const native_socket> get_native_socket() = 0;

 protected:
  // The handler for one event, or null when there is none (or it is gone).
  std::shared_ptr<SendRecvHandler> handler() const {
    mutex_lock lock(m_handler_lock);
    return m_handler.lock();
  }
  void set_handler(std::weak_ptr<SendRecvHandler> handler) {
    mutex_lock lock(m_handler_lock);
    m_handler = std::move(handler);
  }

 private:
  mutable mutex m_handler_lock;  // a leaf: held only to copy or replace the handler
  std::weak_ptr<SendRecvHandler> m_handler GUARDED_BY(m_handler_lock);
  std::atomic<uint32_t> m_ssrc{0};
};

#endif
