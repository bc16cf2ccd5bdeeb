// A session opened and run over real sockets on 127.0.0.1: the network routes the
// receiver's datagrams to the acceptor until the session's channel is registered, and to
// the channel from then on, unless they carry another SSRC.

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include <boost/asio/ip/udp.hpp>

#include "core/CBufferPool.h"
#include "support/log_capture.h"
#include "transport/RtpHeader.h"
#include "transport/UDPAcceptor.h"
#include "transport/UDPNetwork.h"
#include "transport/UDPSendRecv.h"
#include "recording_handler.h"
#include "recording_network.h"

using namespace std::chrono_literals;

namespace {

constexpr uint32_t kSsrc = 0x11223344;
constexpr uint32_t kOtherSsrc = 0x55667788;
const bytes kBody{0xB0, 0xB1, 0xB2};

// Opens a session for the first request it sees and refuses (answers without a session)
// every later one, as a request front does for a client that is already connected.
class SessionOpener : public UDPAcceptorHandler {
 public:
  SessionOpener(boost::asio::io_context& io, std::shared_ptr<CBufferPool> pool,
                std::shared_ptr<UDPNetwork> net)
      : m_io(io), m_pool(std::move(pool)), m_net(std::move(net)) {}

  CBuffer* on_udp_acceptor_message(CBuffer* request, udp_endpoint source, unsigned socket_index,
                                   keep& keep_for) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    ssrcs.push_back(RtpHeader(request).ssrc());
    CBuffer* reply = make_buffer(*m_pool, bytes(12) + kBody);
    if (channel) return reply;
    channel = std::make_shared<UDPSendRecv>(m_io, m_net, source, socket_index, true);
    channel->addReply(request, reply);
    keep_for = keep::brief;
    channel->setSSRC(RtpHeader(request).ssrc());
    channel->start(sink);
    return reply;
  }

  std::vector<uint32_t> calls() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return ssrcs;
  }
  // The session's channel, once opened (on an I/O thread: the test reads it under the lock).
  std::shared_ptr<UDPSendRecv> session() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return channel;
  }

  std::shared_ptr<RecordingHandler> sink = std::make_shared<RecordingHandler>();

 private:
  std::shared_ptr<UDPSendRecv> channel;
  std::mutex m_mutex;
  std::vector<uint32_t> ssrcs;
  boost::asio::io_context& m_io;
  std::shared_ptr<CBufferPool> m_pool;
  std::shared_ptr<UDPNetwork> m_net;
};

class UDPSessionTest : public ::testing::Test {
 protected:
  UDPSessionTest() {
    EXPECT_TRUE(net->start(std::vector<UDPNetworkEndpoint>{{"127.0.0.1", 0}}, 4));
    acceptor->start();
    port = net->getPort(0);
  }

  ~UDPSessionTest() override {
    acceptor->stop();
    if (auto channel = opener->session()) channel->stop();
    net->stop();
    runner.io().stop();  // the kept answers' clear timers go with the service
    runner.stop();
  }

  // The next datagram to the client; empty after a few seconds without one.
  bytes receive() { return client.receive().value_or(bytes()); }

  net_test::io_runner runner{2};
  std::shared_ptr<CBufferPool> pool = net_test::make_pool(64);
  std::shared_ptr<UDPNetwork> net = std::make_shared<UDPNetwork>(
      runner.io(), pool, std::weak_ptr<UDPNetworkAcceptor>(), true, -1.0f);
  std::shared_ptr<SessionOpener> opener = std::make_shared<SessionOpener>(runner.io(), pool, net);
  std::shared_ptr<UDPAcceptor> acceptor = std::make_shared<UDPAcceptor>(runner.io(), opener, net);
  net_test::client client;
  uint16_t port = 0;
};

}  // namespace

TEST_F(UDPSessionTest, ASessionIsOpenedAnsweredAndRun) {
  const bytes request = wire_header(0x60, MSG_REQUEST_RESEND, 1, kSsrc) + bytes(12, 0xEE);
  const bytes answer = wire_header(0x60, MSG_REPLY_RESEND, 1, kSsrc) + kBody;
  client.send(port, request);
  EXPECT_EQ(answer, receive());
  client.send(port, request);  // a repeat: the kept answer, from the acceptor or the new channel
  EXPECT_EQ(answer, receive());
  // With the acceptor out of the way only the channel's kept copy can answer a repeat.
  acceptor->stop();
  client.send(port, request);
  EXPECT_EQ(answer, receive());
  EXPECT_EQ(1u, opener->calls().size());
  EXPECT_TRUE(opener->sink->messages().empty());

  // The session's own message, answered by the receiver.
  CBuffer* msg = make_buffer(*pool, bytes(12) + bytes{0x42});
  ASSERT_TRUE(opener->session()->send_qirx_message(msg, true, false, true, false));
  EXPECT_EQ(wire_header(0x60, MSG_REQUEST_RESEND, 1, kSsrc) + bytes{0x42}, receive());
  client.send(port, wire_header(0x60, MSG_REPLY_RESEND, 1, kSsrc) + bytes{0x43});
  ASSERT_TRUE(opener->sink->wait_replies(1, 2s));
  EXPECT_EQ(0x43, opener->sink->replies()[0].at(12));

  // Retransmission requests go to the session as they are.
  client.send(port, wire_header(0x58, 3, 4, kSsrc) + bytes{0x01, 0x02});
  ASSERT_TRUE(opener->sink->wait_other(1, 2s));
  EXPECT_EQ(wire_header(0x58, 3, 4, kSsrc).size() + 2, opener->sink->other()[0].size());
}

TEST_F(UDPSessionTest, AnotherSsrcFromTheSessionsEndpointReachesTheAcceptor) {
  client.send(port, wire_header(0x60, MSG_REQUEST_RESEND, 1, kSsrc) + bytes(12));
  ASSERT_FALSE(receive().empty());
  client.send(port, wire_header(0x60, MSG_REQUEST_RESEND, 1, kOtherSsrc) + bytes(12));
  EXPECT_EQ(wire_header(0x60, MSG_REPLY_RESEND, 1, kOtherSsrc) + kBody, receive());
  EXPECT_EQ((std::vector<uint32_t>{kSsrc, kOtherSsrc}), opener->calls());
  EXPECT_TRUE(opener->sink->messages().empty());
}

TEST_F(UDPSessionTest, AStoppedSessionsEndpointGoesBackToTheAcceptor) {
  const bytes first = wire_header(0x60, MSG_REPLY_RESEND, 1, kSsrc) + kBody;
  client.send(port, wire_header(0x60, MSG_REQUEST_RESEND, 1, kSsrc) + bytes(12));
  ASSERT_EQ(first, receive());
  opener->session()->stop();

  // The acceptor answers with its short-kept first answer until that has gone (150 ms,
  // later on a slow machine); then the request reaches its handler.
  const bytes request = wire_header(0x60, MSG_REQUEST_RESEND, 2, kSsrc) + bytes(12);
  const auto deadline = std::chrono::steady_clock::now() + net_test::kWait;
  bytes answer;
  do {
    client.send(port, request);
    answer = receive();
  } while (answer == first && std::chrono::steady_clock::now() < deadline);
  EXPECT_EQ(wire_header(0x60, MSG_REPLY_RESEND, 2, kSsrc) + kBody, answer);
  EXPECT_EQ(2u, opener->calls().size());
}

TEST_F(UDPSessionTest, TheAcceptorNamesThePortOfARefusedPayloadType) {
  log_capture log(2);
  client.send(port, wire_header(0x61, MSG_REQUEST_RESEND, 1, kSsrc) + bytes(12));
  EXPECT_TRUE(log.wait_for("[I] UDPAcceptor::handleReceive - INCORRECT PAYLOAD TYPE - port " +
                               std::to_string(port),
                           net_test::kWait));
  EXPECT_TRUE(opener->calls().empty());
}
