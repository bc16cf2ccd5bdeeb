#ifndef RELAYKEEPER_TESTS_SUPPORT_RECORDING_CHANNEL_H
#define RELAYKEEPER_TESTS_SUPPORT_RECORDING_CHANNEL_H

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include <boost/asio/ip/address_v4.hpp>

#include "core/CBuffer.h"
#include "core/byte_order.h"
#include "transport/RtpHeader.h"
#include "transport/SendRecvInterface.h"

// A session channel that sends nothing: what a sink hands it is recorded (the message bytes
// from byte 12 on, as they would go out) and released, and the test delivers the receiver's
// datagrams to the sink as the real channel would.
//
//   auto channel = std::make_shared<recording_channel>();
//   sink->init_network(channel);
//   auto in = channel->incoming(message_bytes);   // header in host order, exact size
//   CBuffer* answer = channel->deliver(in.get());  // the sink's on_qirx_message
//
// Threads: any; the records are under a lock.
class recording_channel : public SendRecvInterface {
 public:
  using bytes = std::vector<uint8_t>;

  struct sent {
    uint16_t kind;  // msg_type the channel would give it: 0 one-way, 1 re-sent request
    bytes message;  // the buffer's valid bytes after the 12-byte header
  };

  explicit recording_channel(
      boost::asio::ip::address_v4 remote = boost::asio::ip::make_address_v4("192.0.2.7"),
      uint16_t remote_port = 40000, uint16_t local_port = 2077)
      : m_remote(remote), m_remote_port(remote_port), m_local_port(local_port) {}

  bool start(std::weak_ptr<SendRecvHandler> handler) override {
    ++starts;
    return SendRecvInterface::start(std::move(handler));
  }
  void stop() override {
    ++stops;
    SendRecvInterface::stop();
  }
  void getLocalEndpoint(boost::asio::ip::address_v4* address, uint16_t* port) override {
    if (port) *port = m_local_port;
  }
  void getEndpoint(boost::asio::ip::address_v4* address, uint16_t* port) override {
    if (address) *address = m_remote;
    if (port) *port = m_remote_port;
  }
  void setEndpoint(boost::asio::ip::address_v4 address, uint16_t port) override {
    m_remote = address;
    m_remote_port = port;
  }
  bool send_qirx_message(CBuffer* buf, bool reliable, bool, bool resend, bool) override {
    const uint16_t kind = !reliable ? MSG_ONE_WAY : resend ? MSG_REQUEST_RESEND : MSG_REQUEST;
    record(kind, buf);
    return true;
  }
  bool send_message(CBuffer* head, CBuffer* payload, bool, bool) override {
    record(MSG_ONE_WAY, head);
    if (payload) payload->release();
    return true;
  }
  void send_answer(uint16_t kind, uint32_t, uint32_t, CBuffer* answer) override {
    record(static_cast<uint16_t>(kind + 2), answer);
  }
  std::shared_ptr<const native_socket> get_native_socket() override { return socket; }

  // A received datagram as the channel hands it on: payload type 96, kind 1, msg_seq `seq`,
  // the header in host order, then `message` as it arrived; sized exactly, with one holder.
  static std::unique_ptr<CBuffer> incoming(const bytes& message, uint32_t ssrc = 0,
                                           uint32_t seq = 1) {
    auto buf = std::make_unique<CBuffer>(RtpHeader::kSize + message.size());
    RtpHeader(buf->data).set_session(MSG_REQUEST_RESEND, seq, ssrc);
    if (!message.empty())
      std::memcpy(buf->data + RtpHeader::kSize, message.data(), message.size());
    buf->length = static_cast<uint32_t>(RtpHeader::kSize + message.size());
    buf->add_ref();
    return buf;
  }

  // The handler's on_qirx_message, as the channel calls it; null when no handler is set.
  CBuffer* deliver(CBuffer* buf) {
    auto h = handler();
    if (!h) {
      buf->release();
      return nullptr;
    }
    return h->on_qirx_message(buf);
  }
  void deliver_reply(CBuffer* buf) {
    if (auto h = handler())
      h->on_qirx_reply(buf);
    else
      buf->release();
  }
  void deliver_other(CBuffer* buf) {
    if (auto h = handler())
      h->on_message(buf);
    else
      buf->release();
  }
  bool has_handler() const { return handler() != nullptr; }

  std::vector<sent> sends() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_sent;
  }

  std::shared_ptr<const native_socket> socket;  // what get_native_socket answers
  std::atomic<int> starts{0};
  std::atomic<int> stops{0};

 private:
  void record(uint16_t kind, CBuffer* buf) {
    if (!buf) return;
    sent s{kind, {}};
    if (buf->length > RtpHeader::kSize)
      s.message.assign(buf->begin() + RtpHeader::kSize, buf->begin() + buf->length);
    buf->release();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_sent.push_back(std::move(s));
  }

  boost::asio::ip::address_v4 m_remote;
  uint16_t m_remote_port;
  uint16_t m_local_port;
  mutable std::mutex m_mutex;
  std::vector<sent> m_sent;
};

#endif
