#ifndef RELAYKEEPER_TESTS_TRANSPORT_CHANNEL_FIXTURE_H
#define RELAYKEEPER_TESTS_TRANSPORT_CHANNEL_FIXTURE_H

#include <memory>

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address_v4.hpp>

#include "core/CBufferPool.h"
#include "transport/RtpHeader.h"
#include "transport/UDPSendRecv.h"
#include "recording_handler.h"
#include "recording_network.h"

// One channel to 10.1.2.3:5000 on socket 2 of a network that records what it sends.
// Datagrams are handed to the channel directly; the tick is run by hand unless a test
// runs the I/O service. Every buffer must be back in the pool at the end.
class ChannelTest : public ::testing::Test {
 protected:
  static constexpr unsigned kPoolSize = 64;
  static constexpr uint32_t kSsrc = 0x11223344;

  ChannelTest() {
    handler->answer = [this](const bytes&) {
      return make_buffer(*pool, bytes(12) + bytes{'O', 'K'});
    };
  }

  void TearDown() override {
    channel->stop();
    net->stop();  // the endpoint map's older copies hold the channel too
    channel.reset();
    io.restart();
    io.poll();  // the cancelled tick lets go of the channel
    EXPECT_EQ(0u, net_test::buffers_in_use(*pool));
  }

  void start() {
    channel->setSSRC(kSsrc);
    channel->start(handler);
  }

  // Hands a datagram to the channel as the network would; its result.
  bool deliver(const bytes& data) {
    CBuffer* buf = make_buffer(*pool, data);
    return channel->handleReceive(boost::system::error_code(), static_cast<unsigned>(data.size()),
                                  buf, false);
  }

  // A message to send: 12 bytes of header room and the payload.
  CBuffer* message(const bytes& payload) { return make_buffer(*pool, bytes(12) + payload); }

  void tick() { channel->resendSends(boost::system::error_code()); }

  bytes last_sent() const {
    auto sent = net->sent();
    return sent.empty() ? bytes() : sent.back().data;
  }

  boost::asio::io_context io;
  std::shared_ptr<CBufferPool> pool = net_test::make_pool(kPoolSize);
  std::shared_ptr<RecordingNetwork> net = std::make_shared<RecordingNetwork>(io, pool);
  const udp_endpoint remote{boost::asio::ip::make_address_v4("10.1.2.3"), 5000};
  std::shared_ptr<UDPSendRecv> channel = std::make_shared<UDPSendRecv>(io, net, remote, 2, true);
  std::shared_ptr<RecordingHandler> handler = std::make_shared<RecordingHandler>();
};

#endif
