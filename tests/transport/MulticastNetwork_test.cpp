#include "transport/MulticastNetwork.h"

#include <stdexcept>

#include <gtest/gtest.h>

#include "support/log_capture.h"
#include "support/net_fixture.h"

namespace {

using namespace net_test;

const char* const kGroup = "239.255.42.42";

// The receiver is bound to 127.0.0.1, which keeps every test on the loopback interface; a
// socket bound to a unicast address gets no group traffic, so datagrams are sent to its
// port directly.
class MulticastNetworkTest : public ::testing::Test {
 protected:
  void TearDown() override {
    receiver->stop();
    runner.stop();
  }

  bool start() {
    port = free_port();
    return receiver->start(kGroup, port, "127.0.0.1", 1);
  }

  log_capture log;
  std::shared_ptr<CBufferPool> pool = make_pool(32);
  io_runner runner{2};
  std::shared_ptr<recording_handler> handler = std::make_shared<recording_handler>();
  std::shared_ptr<MulticastNetwork> receiver =
      std::make_shared<MulticastNetwork>(runner.io(), handler, pool);
  uint16_t port = 0;
  client sender;
};

const bytes kDatagram = {0x80, 0x60, 0x01, 0x00, 0x01, 0x00, 0x00,
                         0x00, 0x44, 0x33, 0x22, 0x11, 0xAB};

TEST_F(MulticastNetworkTest, HandsDatagramsOnWithTenReadsPending) {
  ASSERT_TRUE(start());
  EXPECT_EQ(buffers_in_use(*pool), 10u);
  sender.send(port, kDatagram);
  ASSERT_TRUE(handler->wait_count(1));
  EXPECT_EQ(handler->seen()[0].data, kDatagram);
  EXPECT_EQ(handler->seen()[0].bytes, kDatagram.size());
  EXPECT_EQ(buffers_in_use(*pool), 10u);
}

TEST_F(MulticastNetworkTest, SsrcBytesAreReversedOnlyWhileAnSsrcIsSet) {
  ASSERT_TRUE(start());
  sender.send(port, kDatagram);
  ASSERT_TRUE(handler->wait_count(1));
  receiver->setSSRC(0x11223344);
  sender.send(port, kDatagram);
  ASSERT_TRUE(handler->wait_count(2));

  bytes flipped = kDatagram;
  flipped[8] = 0x11;
  flipped[9] = 0x22;
  flipped[10] = 0x33;
  flipped[11] = 0x44;
  EXPECT_EQ(handler->seen()[0].data, kDatagram);
  EXPECT_EQ(handler->seen()[1].data, flipped);
}

// Anyone may send to the group: the drops are said once, then counted.
TEST_F(MulticastNetworkTest, ShortDatagramsAreDroppedBeforeTheHeaderIsRead) {
  ASSERT_TRUE(start());
  receiver->setSSRC(1);
  for (int i = 0; i < 5; ++i) sender.send(port, bytes(kDatagram.begin(), kDatagram.begin() + 11));
  ASSERT_TRUE(
      log.wait_for("[W] MulticastNetwork::handleReceive - packet too small, size = 11", kWait));
  sender.send(port, kDatagram);
  ASSERT_TRUE(handler->wait_count(1));
  EXPECT_EQ(handler->seen()[0].bytes, kDatagram.size());
  EXPECT_EQ(log.count_starting_with("[W] MulticastNetwork::handleReceive - packet too small"),
            1u);
}

TEST_F(MulticastNetworkTest, DeclinedOrUnhandledDatagramsAreReleased) {
  auto declining = std::make_shared<recording_handler>(false);
  receiver->setHandler(declining);
  ASSERT_TRUE(start());
  sender.send(port, kDatagram);
  ASSERT_TRUE(declining->wait_count(1));

  // The receiver holds its handler weakly: a handler that is gone gets nothing.
  receiver->setHandler(std::weak_ptr<UDPNetworkHandler>());
  declining.reset();
  sender.send(port, kDatagram);
  receiver->stop();
  runner.stop();
  EXPECT_EQ(buffers_in_use(*pool), 0u);
}

TEST_F(MulticastNetworkTest, StartStopAndStartAgain) {
  EXPECT_FALSE(receiver->stop());  // never started
  ASSERT_TRUE(start());
  EXPECT_FALSE(receiver->start(kGroup, port, "127.0.0.1", 1));
  EXPECT_TRUE(receiver->stop());
  EXPECT_FALSE(receiver->stop());
  // Every pending read ends and gives its buffer back; nothing reaches the handler.
  runner.stop();
  EXPECT_EQ(buffers_in_use(*pool), 0u);
  EXPECT_EQ(handler->count(), 0u);
  EXPECT_TRUE(receiver->start(kGroup, port, "127.0.0.1", 1));
}

// Reads that a stop ended must not be renewed on the socket of the next start: the
// receiver would then hold more than its 10 reads, and buffers of the shared pool, for
// every restart.
TEST(MulticastNetworkRestart, ReadsEndedByStopAreNotRenewedAfterANewStart) {
  boost::asio::io_context io;  // not run yet: the ended reads complete after the restart
  auto pool = make_pool(32);
  auto handler = std::make_shared<recording_handler>();
  auto receiver = std::make_shared<MulticastNetwork>(io, handler, pool);
  const uint16_t port = free_port();
  ASSERT_TRUE(receiver->start(kGroup, port, "127.0.0.1", 1));
  ASSERT_TRUE(receiver->stop());
  receiver->setHandler(handler);
  ASSERT_TRUE(receiver->start(kGroup, port, "127.0.0.1", 1));

  io.poll();
  EXPECT_EQ(buffers_in_use(*pool), 10u);
  EXPECT_EQ(handler->count(), 0u);

  receiver->stop();
  io.poll();
  EXPECT_EQ(buffers_in_use(*pool), 0u);
}

TEST_F(MulticastNetworkTest, FailuresKeepTheReceiverMarkedStarted) {
  EXPECT_FALSE(receiver->start(kGroup, free_port(), "not an address", 1));
  EXPECT_TRUE(log.contains(
      "[E] MulticastNetwork::start - bad local ip provided (not an address), ec = Invalid "
      "argument"));
  EXPECT_FALSE(receiver->start(kGroup, free_port(), "127.0.0.1", 1));
  EXPECT_TRUE(receiver->stop());

  boost::asio::io_context io;
  udp::socket taken(io, loopback(0));
  // Address reuse is on for the receiver; a socket without it still holds the port.
  EXPECT_FALSE(receiver->start(kGroup, taken.local_endpoint().port(), "127.0.0.1", 1));
  EXPECT_TRUE(log.contains(
      "[E] MulticastNetwork::start - m_multicast_socket.bind() - ec = Address already in use"));
  EXPECT_TRUE(receiver->stop());
  EXPECT_TRUE(start());
}

TEST_F(MulticastNetworkTest, BadGroupAndHopsRaise) {
  EXPECT_THROW(receiver->start("not-a-group", free_port(), "127.0.0.1", 1),
               boost::system::system_error);
  EXPECT_TRUE(receiver->stop());  // a bad group does not make stop raise
  EXPECT_THROW(receiver->start("ff02::1", free_port(), "127.0.0.1", 1),
               boost::system::system_error);
  EXPECT_TRUE(receiver->stop());
  EXPECT_THROW(receiver->start(kGroup, free_port(), "127.0.0.1", 256), std::out_of_range);
  EXPECT_TRUE(receiver->stop());
}

TEST(MulticastNetworkLines, ConstructionAndDestruction) {
  boost::asio::io_context io;
  auto pool = make_pool(1);
  log_capture log;
  { MulticastNetwork receiver(io, std::weak_ptr<UDPNetworkHandler>(), pool); }
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"[D] MulticastNetwork::MulticastNetwork",
                                                   "[D] MulticastNetwork::~MulticastNetwork"}));
}

}  // namespace
