#ifndef RELAYKEEPER_TESTS_SESSION_SINK_FIXTURE_H
#define RELAYKEEPER_TESTS_SESSION_SINK_FIXTURE_H

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "core/CBuffer.h"
#include "core/byte_order.h"
#include "core/mutex_lock.h"
#include "session/SessionMessage.h"
#include "session/network_sink.h"
#include "support/fake_clock.h"
#include "support/qos_test_support.h"
#include "support/recording_channel.h"
#include "support/recording_sink_handler.h"

// The network sink as the derived sinks run it: their start's set-up order, and a window
// on what the tests look at.
class test_network_sink : public network_sink {
 public:
  test_network_sink(network_sink_handler* handler, boost::asio::io_context& io)
      : network_sink(handler, io, node_guid("node-1"), stream_guid("movie.ts"),
                     session_guid("session-1")) {}

  bool open(std::shared_ptr<SendRecvInterface> channel, uint32_t ssrc = 0x11223344,
            uint16_t max_packet_rate = 500, uint32_t source_token = 7,
            uint32_t max_latency = 300) {
    if (!start()) return false;
    m_state = kRunning;
    channel->setSSRC(ssrc);
    init_network(channel);
    QoSSettings qos;
    qos.max_latency = max_latency;
    qos.rtt = 100;
    return init_qos(ssrc, qos) && source_ready(max_packet_rate, source_token);
  }

  bool send_direct(CBuffer* packet) {
    mutex_lock lock(m_mutex);
    return direct_async_send(packet);
  }
  std::shared_ptr<CBufferPool> pool() const { return m_pool; }
  std::shared_ptr<QoSSendInterface> sender() const { return qos(); }
  uint32_t media_ssrc() {
    mutex_lock lock(m_mutex);
    return m_media_ssrc;
  }
  uint32_t source_token() const { return m_source_token; }
  bool multicast() const { return m_multicast; }
  bool flood_paused() const { return m_flood_paused; }
  bool stopped() const { return m_stopped; }
  // When the armed check is due.
  std::chrono::steady_clock::time_point check_due() {
    mutex_lock view(m_view_lock);
    return m_check_timer.expiry();
  }
  void set_send_packet_rate(uint32_t rate) {
    mutex_lock view(m_view_lock);
    m_net_send_stats.packet_rate = rate;
  }
};

// A session message on the wire: the header (protocol id, length = 12 + body, id) and body.
inline bytes_t session_message(uint32_t id, const bytes_t& body = {}) {
  bytes_t m(SessionMessage::kWireSize);
  SessionMessage::make(id, static_cast<uint32_t>(m.size() + body.size())).write(m.data());
  m.insert(m.end(), body.begin(), body.end());
  return m;
}

inline bytes_t le32(uint32_t v) {
  bytes_t b(4);
  byte_order::store_le32(b.data(), v);
  return b;
}

inline bytes_t valid_bytes(const CBuffer* buf) {
  return bytes_t(buf->begin(), buf->begin() + buf->length);
}

// The valid bytes of a datagram after its 12-byte header.
inline bytes_t message_of(const CBuffer* buf) {
  return bytes_t(buf->begin() + 12, buf->begin() + buf->length);
}

// A sink over a recording channel with its handler, opened unless told otherwise. The
// check timer is armed on an I/O service nobody runs; tests run the check by hand. Make the
// fake clock first: start reads it.
struct sink_session {
  explicit sink_session(bool open = true) {
    if (open) {
      EXPECT_TRUE(sink->open(channel));
    }
  }
  ~sink_session() {
    sink->stop();
    io.restart();
    io.poll();  // the cancelled check lets its hold on the sink go
  }

  boost::asio::io_context io;
  recording_sink_handler handler;
  std::shared_ptr<recording_channel> channel = std::make_shared<recording_channel>();
  std::shared_ptr<test_network_sink> sink = std::make_shared<test_network_sink>(&handler, io);
};

// Delivers a session message through the channel; the answer's message bytes, or empty
// for no answer.
inline bytes_t exchange_with(recording_channel& channel, const bytes_t& message) {
  auto in = recording_channel::incoming(message);
  CBuffer* answer = channel.deliver(in.get());
  EXPECT_EQ(0, in->refcount.load()) << "the message was not released";
  if (!answer) return {};
  bytes_t out = message_of(answer);
  answer->release();
  return out;
}

// A started sink_session and the fake clock, for TEST_F.
class SinkTest : public ::testing::Test {
 public:
  static constexpr int64_t kStart = 1700000000000000LL;

 protected:
  bytes_t exchange(const bytes_t& message) { return exchange_with(*channel, message); }

  fake_clock clock{kStart};
  sink_session session;
  boost::asio::io_context& io = session.io;
  recording_sink_handler& handler = session.handler;
  std::shared_ptr<recording_channel>& channel = session.channel;
  std::shared_ptr<test_network_sink>& sink = session.sink;
};

#endif
