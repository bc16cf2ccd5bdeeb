#include "transport/UDPNetwork.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <future>
#include <iterator>
#include <thread>

#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>

#include "support/log_capture.h"
#include "support/net_fixture.h"
#include "support/poll_until.h"

namespace {

using namespace net_test;

constexpr int kReads = 10;

class UDPNetworkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    acceptor = std::make_shared<recording_acceptor>();
    network = std::make_shared<UDPNetwork>(runner.io(), pool, acceptor, true, -1.0f);
  }

  void TearDown() override {
    network->stop();
    runner.stop();
  }

  // Starts on n fresh ports of 127.0.0.1 and returns them.
  std::vector<uint16_t> start(int n, int reads = kReads) {
    std::vector<uint16_t> ports;
    for (int i = 0; i < n; ++i) ports.push_back(0);
    EXPECT_TRUE(network->start(ports, "127.0.0.1", reads));
    for (int i = 0; i < n; ++i) ports[i] = network->getPort(i);
    return ports;
  }

  log_capture log;
  std::shared_ptr<CBufferPool> pool = make_pool(64);
  io_runner runner;
  std::shared_ptr<recording_acceptor> acceptor;
  std::shared_ptr<UDPNetwork> network;
};

// A session that took socket 0 for its media and sends after the network stopped must not
// write into whatever the kernel gives the freed descriptor number to.
TEST_F(UDPNetworkTest, HeldSocketZeroOutlivesStopAndItsNumberIsNotReused) {
  start(1);
  std::shared_ptr<const native_socket> held = network->sock0();
  ASSERT_NE(held, nullptr);
  ASSERT_TRUE(network->stop());
  EXPECT_EQ(network->sock0(), nullptr);

  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  EXPECT_NE(pipe_fds[0], held->fd());
  EXPECT_NE(pipe_fds[1], held->fd());
  struct stat st {};
  ASSERT_EQ(::fstat(held->fd(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));

  // The stopped socket is shut down: the late send fails instead of going anywhere.
  client c;
  const char byte = 1;
  sockaddr_in to = {};
  to.sin_family = AF_INET;
  to.sin_port = htons(c.endpoint().port());
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_LT(::sendto(held->fd(), &byte, 1, MSG_DONTWAIT | MSG_NOSIGNAL,
                     reinterpret_cast<sockaddr*>(&to), sizeof to),
            0);
  EXPECT_FALSE(c.receive(std::chrono::milliseconds(0)));
  ::close(pipe_fds[0]);
  ::close(pipe_fds[1]);
}

// A sender that keeps socket 0 after stop keeps its port bound: stop says so, a restart on
// the port fails while it holds on, and works once it, and the reads that stop ended, have
// let go of the socket.
TEST_F(UDPNetworkTest, SocketZeroHeldAfterStopIsNamedAndKeepsItsPort) {
  const uint16_t port = start(1).at(0);
  std::shared_ptr<const native_socket> held = network->sock0();
  ASSERT_TRUE(network->stop());
  EXPECT_TRUE(log.contains("[W] UDPNetwork::stop - socket 0 (port " + std::to_string(port) +
                           ") still held by 1 senders; the port stays bound until they let go"));
  EXPECT_FALSE(network->start(port, "127.0.0.1", kReads));

  // Nothing announces that the last read has completed and the last descriptor closed, so
  // the start is tried again until the port is free.
  held.reset();
  ASSERT_TRUE(poll_until(std::chrono::seconds(10), std::chrono::milliseconds(1), [&] {
    return network->start(port, "127.0.0.1", kReads);
  })) << "the port stayed bound after every holder let go";
  log.clear();
  ASSERT_TRUE(network->stop());
  EXPECT_EQ(log.count_starting_with("[W] UDPNetwork::stop - socket"), 0u);
}

TEST_F(UDPNetworkTest, EverySocketKeepsItsReadsPending) {
  std::vector<uint16_t> ports = start(2);
  ASSERT_NE(ports[0], 0);
  ASSERT_NE(ports[1], 0);
  EXPECT_NE(ports[0], ports[1]);
  EXPECT_EQ(log.count("[D] UDPNetwork::start - socket created. pending 10 reads"), 2u);
  EXPECT_EQ(buffers_in_use(*pool), 2u * kReads);

  client c;
  for (int i = 0; i < 40; ++i) c.send(ports[i % 2], {uint8_t(i)});
  ASSERT_TRUE(acceptor->wait_count(40));
  EXPECT_EQ(buffers_in_use(*pool), 2u * kReads);
}

TEST_F(UDPNetworkTest, EmptyListOpensNothingAndLeavesTheNetworkStopped) {
  EXPECT_TRUE(network->start(std::vector<uint16_t>{}, "127.0.0.1", kReads));
  EXPECT_EQ(network->getPort(0), 0);
  EXPECT_EQ(network->sock0(), nullptr);
  EXPECT_TRUE(network->start(uint16_t{0}, "127.0.0.1", kReads));
  EXPECT_NE(network->getPort(0), 0);
  EXPECT_NE(network->sock0(), nullptr);

  log.clear();
  EXPECT_FALSE(network->start(uint16_t{0}, "127.0.0.1", kReads));
  EXPECT_EQ(log.lines(), std::vector<std::string>{"[D] UDPNetwork::start - already started"});
  EXPECT_EQ(network->getPort(1), 0);
}

TEST_F(UDPNetworkTest, PortTakenStopsStartAtThatPort) {
  boost::asio::io_context io;
  udp::socket taken(io, loopback(0));
  uint16_t b = taken.local_endpoint().port();

  EXPECT_FALSE(network->start({0, b, 0}, "127.0.0.1", kReads));
  uint16_t a = network->getPort(0);
  EXPECT_NE(a, 0);
  EXPECT_EQ(network->getPort(1), 0);
  // One socket opened, one failed, and the third never tried.
  EXPECT_EQ(log.count("[D] UDPNetwork::start - socket created. pending 10 reads"), 1u);
  EXPECT_EQ(log.count("[E] UDPSingleSocketProvider::Create: m_sock.bind(" + std::to_string(b) +
                      ") - ec = Address already in use"),
            1u);
  EXPECT_EQ(log.count("[D] UDPNetwork::start - socket creation failed"), 1u);
  EXPECT_EQ(log.count_starting_with("[E] UDPSingleSocketProvider::Create"), 1u);
  EXPECT_EQ(buffers_in_use(*pool), unsigned(kReads));

  // A still receives, and the network counts as started.
  client sender;
  sender.send(a, {1, 2, 3});
  ASSERT_TRUE(acceptor->wait_count(1));
  EXPECT_FALSE(network->start(uint16_t{0}, "127.0.0.1", kReads));
}

TEST_F(UDPNetworkTest, LocalAddressThatIsNotAnAddressFailsStartWithALine) {
  EXPECT_FALSE(network->start(uint16_t{0}, "192.168.1", kReads));
  EXPECT_TRUE(log.contains(
      "[E] UDPSingleSocketProvider::Create: bad local ip provided (192.168.1), ec = Invalid "
      "argument"));
  EXPECT_TRUE(log.contains("[D] UDPNetwork::start - socket creation failed"));
  EXPECT_EQ(network->getPort(0), 0);
  EXPECT_TRUE(network->start(uint16_t{0}, "127.0.0.1", kReads));
}

TEST_F(UDPNetworkTest, RoutesBySenderToHandlersOrTheAcceptor) {
  std::vector<uint16_t> ports = start(2);
  client registered, stranger;
  auto handler = std::make_shared<recording_handler>();
  log.clear();
  ASSERT_TRUE(network->addHandler(registered.endpoint(), handler));
  EXPECT_TRUE(log.contains("[D] UDPNetwork::addHandler - 127.0.0.1:" +
                           std::to_string(registered.endpoint().port())));

  registered.send(ports[1], {0xAA, 0xBB});
  ASSERT_TRUE(handler->wait_count(1));
  stranger.send(ports[1], {0xCC});
  ASSERT_TRUE(acceptor->wait_count(1));

  delivery h = handler->seen()[0];
  EXPECT_FALSE(h.error);
  EXPECT_EQ(h.bytes, 2u);
  EXPECT_EQ(h.data, (bytes{0xAA, 0xBB}));
  delivery a = acceptor->seen()[0];
  EXPECT_EQ(a.data, bytes{0xCC});
  EXPECT_EQ(a.socket_index, 1u);
  EXPECT_EQ(a.sender, stranger.endpoint());

  // Every socket routes through the same map.
  registered.send(ports[0], {0x01});
  ASSERT_TRUE(handler->wait_count(2));
  EXPECT_EQ(acceptor->count(), 1u);
}

TEST_F(UDPNetworkTest, DeclinedDatagramReachesTheAcceptorUnchanged) {
  std::vector<uint16_t> ports = start(1);
  client c;
  auto declining = std::make_shared<recording_handler>(false);
  network->addHandler(c.endpoint(), declining);

  bytes datagram = {0x80, 0x60, 0x01, 0x00, 0x07, 0x00, 0x00, 0x00, 0x44, 0x33, 0x22, 0x11};
  c.send(ports[0], datagram);
  ASSERT_TRUE(acceptor->wait_count(1));
  EXPECT_EQ(declining->count(), 1u);
  EXPECT_EQ(acceptor->seen()[0].data, datagram);
  EXPECT_EQ(acceptor->seen()[0].sender, c.endpoint());
}

TEST_F(UDPNetworkTest, WithoutAnAcceptorUnclaimedDatagramsAreReleased) {
  std::vector<uint16_t> ports = start(1);
  client c, d;
  auto declining = std::make_shared<recording_handler>(false);
  network->addHandler(c.endpoint(), declining);
  network->setAcceptor({});

  for (int i = 0; i < 20; ++i) c.send(ports[0], {uint8_t(i)});
  ASSERT_TRUE(declining->wait_count(20));
  // A gone acceptor counts as none: the network holds it only weakly.
  auto short_lived = std::make_shared<recording_acceptor>();
  network->setAcceptor(short_lived);
  short_lived.reset();
  network->addHandler(d.endpoint(), declining);
  for (int i = 0; i < 20; ++i) d.send(ports[0], {uint8_t(i)});
  ASSERT_TRUE(declining->wait_count(40));

  // Only the pending reads hold buffers once the last delivery has been released.
  EXPECT_TRUE(settles_at(*pool, kReads));
}

TEST_F(UDPNetworkTest, ReplacingAndRemovingHandlers) {
  std::vector<uint16_t> ports = start(1);
  client c;
  auto first = std::make_shared<recording_handler>();
  auto second = std::make_shared<recording_handler>();
  EXPECT_TRUE(network->addHandler(c.endpoint(), first));
  EXPECT_TRUE(network->addHandler(c.endpoint(), second));
  c.send(ports[0], {1});
  ASSERT_TRUE(second->wait_count(1));
  EXPECT_EQ(first->count(), 0u);

  // The replaced handler cannot remove its successor.
  std::string ep = "127.0.0.1:" + std::to_string(c.endpoint().port());
  log.clear();
  EXPECT_FALSE(network->removeHandler(c.endpoint(), first));
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"[D] UDPNetwork::removeHandler - " + ep,
                                                   "[W] UDPNetwork::removeHandler - cant find "
                                                   "handler " +
                                                       ep}));
  c.send(ports[0], {2});
  ASSERT_TRUE(second->wait_count(2));

  EXPECT_TRUE(network->removeHandler(c.endpoint(), second));
  c.send(ports[0], {3});
  ASSERT_TRUE(acceptor->wait_count(1));
  EXPECT_EQ(acceptor->seen()[0].data, bytes{3});

  log.clear();
  EXPECT_FALSE(network->removeHandler(c.endpoint()));
  EXPECT_TRUE(log.contains("[W] UDPNetwork::removeHandler - cant find handler " + ep));
}

// Whether an address has a session, whatever the port its session came from: the request
// front asks it of a port test's sender.
TEST_F(UDPNetworkTest, AnAddressHasAHandlerWhileAnyOfItsEndpointsHasOne) {
  const auto handler = std::make_shared<recording_handler>();
  const auto at = [](const char* address, uint16_t port) {
    return UDPNetwork::endpoint(boost::asio::ip::make_address(address), port);
  };
  const auto has = [&](const char* address) {
    return network->has_handler_at(boost::asio::ip::make_address(address));
  };
  EXPECT_FALSE(has("10.0.0.2"));
  ASSERT_TRUE(network->addHandler(at("10.0.0.1", 65535), handler));
  ASSERT_TRUE(network->addHandler(at("10.0.0.2", 0), handler));
  ASSERT_TRUE(network->addHandler(at("10.0.0.2", 7000), handler));
  ASSERT_TRUE(network->addHandler(at("10.0.0.4", 1), handler));
  for (const char* address : {"10.0.0.1", "10.0.0.2", "10.0.0.4"}) EXPECT_TRUE(has(address));
  for (const char* address : {"10.0.0.0", "10.0.0.3", "10.0.0.5", "::1"})
    EXPECT_FALSE(has(address)) << address;
  ASSERT_TRUE(network->removeHandler(at("10.0.0.2", 0)));
  EXPECT_TRUE(has("10.0.0.2")) << "its other port is still registered";
  ASSERT_TRUE(network->removeHandler(at("10.0.0.2", 7000)));
  EXPECT_FALSE(has("10.0.0.2"));
}

TEST_F(UDPNetworkTest, LongDatagramArrivesCutToTheBufferSize) {
  std::vector<uint16_t> ports = start(1);
  client c;
  bytes big(2000);
  for (size_t i = 0; i < big.size(); ++i) big[i] = uint8_t(i * 7);
  c.send(ports[0], big);
  ASSERT_TRUE(acceptor->wait_count(1));
  delivery d = acceptor->seen()[0];
  EXPECT_EQ(d.bytes, 1452u);
  EXPECT_EQ(d.data, bytes(big.begin(), big.begin() + 1452));
}

CBuffer* filled(CBufferPool& pool, const bytes& data) {
  CBuffer* b = pool.GetBuffer();
  std::copy(data.begin(), data.end(), b->begin());
  b->length = static_cast<uint32_t>(data.size());
  return b;
}

TEST_F(UDPNetworkTest, SendGathersHeadAndPayloadAndReleasesBoth) {
  start(2);
  client c;
  EXPECT_TRUE(
      network->send(c.endpoint(), 1, filled(*pool, {1, 2, 3}), filled(*pool, {4, 5}), false));
  EXPECT_EQ(c.receive(), (bytes{1, 2, 3, 4, 5}));
  EXPECT_TRUE(network->send(c.endpoint(), 0, filled(*pool, {9}), nullptr, false));
  EXPECT_EQ(c.receive(), bytes{9});
  // Every buffer came back: only the reads hold some.
  EXPECT_EQ(buffers_in_use(*pool), 2u * kReads);
}

TEST_F(UDPNetworkTest, SendOnAMissingSocketFailsAndStillReleases) {
  client c;
  // Before start, and with an index past the sockets after it.
  EXPECT_FALSE(network->send(c.endpoint(), 0, filled(*pool, {1}), filled(*pool, {2}), false));
  start(1);
  log.clear();
  EXPECT_FALSE(network->send(c.endpoint(), 1, filled(*pool, {1}), filled(*pool, {2}), false));
  EXPECT_EQ(log.lines(),
            std::vector<std::string>{
                "[D] UDPNetwork::send - sync send failed. e=9 msg=Bad file descriptor"});
  EXPECT_EQ(buffers_in_use(*pool), unsigned(kReads));
  EXPECT_FALSE(c.receive(std::chrono::milliseconds(0)));
}

TEST_F(UDPNetworkTest, SendWithoutAHeadFailsAndReleasesThePayload) {
  start(1);
  client c;
  log.clear();
  EXPECT_FALSE(network->send(c.endpoint(), 0, nullptr, filled(*pool, {2}), false));
  EXPECT_EQ(log.lines(),
            std::vector<std::string>{
                "[D] UDPNetwork::send - sync send failed. e=22 msg=Invalid argument"});
  EXPECT_EQ(buffers_in_use(*pool), unsigned(kReads));
  EXPECT_FALSE(c.receive(std::chrono::milliseconds(0)));
}

// Every descriptor of this process that refers to the same socket as fd.
std::vector<int> descriptors_of(int fd) {
  struct stat target {};
  EXPECT_EQ(::fstat(fd, &target), 0);
  std::vector<int> found;
  for (int n = 0; n < 1024; ++n) {
    struct stat st {};
    if (::fstat(n, &st) == 0 && st.st_dev == target.st_dev && st.st_ino == target.st_ino)
      found.push_back(n);
  }
  return found;
}

// True once the thread sleeps in the kernel (here: a send waiting for room).
bool wait_until_sleeping(pid_t tid) {
  const std::string path = "/proc/self/task/" + std::to_string(tid) + "/stat";
  return poll_until(kWait, std::chrono::milliseconds(1), [&] {
    std::ifstream in(path);
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t end = stat.rfind(')');
    return end != std::string::npos && end + 2 < stat.size() && stat[end + 2] == 'S';
  });
}

// A send waiting for room in a full send buffer must not hold back stop; stop's shutdown
// ends the wait instead. A loopback UDP socket never fills, so the network's socket is
// swapped, descriptor number for descriptor number, for a TCP connection whose peer does
// not read.
TEST_F(UDPNetworkTest, StopDoesNotWaitBehindASendWaitingForRoom) {
  start(1);
  std::shared_ptr<const native_socket> held = network->sock0();
  ASSERT_NE(held, nullptr);
  const std::vector<int> numbers = descriptors_of(held->fd());
  ASSERT_GE(numbers.size(), 2u);  // the network's own and the duplicate

  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor listener(io, {boost::asio::ip::make_address_v4("127.0.0.1"), 0});
  listener.set_option(boost::asio::socket_base::receive_buffer_size(4096));
  boost::asio::ip::tcp::socket writer(io), reader(io);
  writer.open(boost::asio::ip::tcp::v4());
  writer.set_option(boost::asio::socket_base::send_buffer_size(4096));
  writer.connect(listener.local_endpoint());
  listener.accept(reader);
  writer.native_non_blocking(true);
  // Full once the reader's window is closed too: no room comes back for half a second.
  const bytes chunk(4096);
  pollfd room{writer.native_handle(), POLLOUT, 0};
  auto fill = [&](size_t size) {
    while (::send(writer.native_handle(), chunk.data(), size, MSG_DONTWAIT) > 0) {
    }
  };
  do {
    fill(chunk.size());
    ::poll(&room, 1, 500);
    fill(1);
  } while (::send(writer.native_handle(), chunk.data(), 1, MSG_DONTWAIT) > 0);
  for (int n : numbers) ASSERT_GE(::dup2(writer.native_handle(), n), 0);

  client c;
  std::promise<pid_t> sender_tid;
  auto sending = std::async(std::launch::async, [&] {
    sender_tid.set_value(static_cast<pid_t>(::syscall(SYS_gettid)));
    return network->send(c.endpoint(), 0, filled(*pool, {1}), nullptr, false);
  });
  ASSERT_TRUE(wait_until_sleeping(sender_tid.get_future().get()));

  auto stopping = std::async(std::launch::async, [&] { return network->stop(); });
  const bool stopped = stopping.wait_for(kWait) == std::future_status::ready;
  EXPECT_TRUE(stopped);
  if (!stopped) reader.close();  // lets the send go, so the test can end
  EXPECT_EQ(sending.wait_for(kWait), std::future_status::ready);
  EXPECT_FALSE(sending.get());
  EXPECT_TRUE(stopping.get());
}

TEST_F(UDPNetworkTest, SimpleSendSkipsAndKeepsTheBuffer) {
  start(1);
  client c;
  CBuffer* b = filled(*pool, {1, 2, 3, 4});
  EXPECT_TRUE(network->simple_async_send(c.endpoint(), 0, b, 1));
  EXPECT_EQ(c.receive(), (bytes{2, 3, 4}));
  EXPECT_EQ(b->refcount.load(), 1);
  log.clear();
  EXPECT_FALSE(network->simple_async_send(c.endpoint(), 0, b, 5));
  EXPECT_FALSE(network->simple_async_send(c.endpoint(), 0, nullptr, 0));
  EXPECT_EQ(log.lines(),
            (std::vector<std::string>{
                "[D] UDPNetwork::simple_async_send failed. Error=22 Invalid argument",
                "[E] UDPNetwork::simple_async_send - failed due to NULL buffer in parameter."}));
  b->release();
}

TEST_F(UDPNetworkTest, StopEndsEveryReadAndStartBeginsAgainAtIndexZero) {
  start(2);
  client c;
  auto handler = std::make_shared<recording_handler>();
  network->addHandler(c.endpoint(), handler);
  log.clear();

  EXPECT_TRUE(network->stop());
  ASSERT_TRUE(log.wait_until(
      [](const std::vector<std::string>& lines) {
        for (const char* line : {"[D] UDPNetwork:receive finished. sock=0",
                                 "[D] UDPNetwork:receive finished. sock=1"}) {
          if (std::count(lines.begin(), lines.end(), line) != kReads) return false;
        }
        return true;
      },
      kWait));
  EXPECT_EQ(log.lines().front(), "[D] UDPNetwork::stop");
  EXPECT_TRUE(settles_at(*pool, 0));
  EXPECT_EQ(acceptor->count(), 0u);
  EXPECT_EQ(handler->count(), 0u);
  EXPECT_EQ(network->getPort(0), 0);
  EXPECT_EQ(network->sock0(), nullptr);
  EXPECT_FALSE(network->removeHandler(c.endpoint()));

  // The acceptor must be set again.
  network->setAcceptor(acceptor);
  std::vector<uint16_t> second = start(2);
  c.send(second[1], {7});
  ASSERT_TRUE(acceptor->wait_count(1));
  EXPECT_EQ(acceptor->seen()[0].socket_index, 1u);
}

TEST(UDPNetworkPool, ExhaustedPoolRetriesEverySecond) {
  log_capture log;
  auto pool = make_pool(1);
  io_runner runner(2);
  auto acceptor = std::make_shared<recording_acceptor>();
  auto network = std::make_shared<UDPNetwork>(runner.io(), pool, acceptor, true, -1.0f);
  ASSERT_TRUE(network->start(uint16_t{0}, "127.0.0.1", 2));
  EXPECT_EQ(log.count("[E] UDPNetwork::receive - No buffers available"), 1u);

  // The one buffer carries the first datagram; the read renewed for it finds none either,
  // so the second datagram waits for a retry, a second later.
  client c;
  c.send(network->getPort(0), {1});
  ASSERT_TRUE(acceptor->wait_count(1));
  c.send(network->getPort(0), {2});
  ASSERT_TRUE(acceptor->wait_count(2, std::chrono::seconds(4)));
  EXPECT_EQ(acceptor->seen()[1].data, bytes{2});
  // Said once; the retries that found the pool empty again are only counted.
  EXPECT_EQ(log.count("[E] UDPNetwork::receive - No buffers available"), 1u);

  network->stop();
  ASSERT_TRUE(
      log.wait_for("[D] UDPNetwork::receive_restart errorSuccess", std::chrono::seconds(3)));
  runner.stop();
}

// Retries of a read that found the pool empty are a second apart, not a busy loop: three
// attempts (at start and two retries) take at least two seconds.
TEST(UDPNetworkPool, RetriesAreASecondApart) {
  log_capture log;
  auto pool = make_pool(1);
  CBuffer* held = pool->GetBuffer();
  io_runner runner(2);
  auto network = std::make_shared<UDPNetwork>(runner.io(), pool,
                                              std::weak_ptr<UDPNetworkAcceptor>(), true, -1.0f);
  const std::string line = "[E] UDPNetwork::receive - No buffers available";
  const auto began = std::chrono::steady_clock::now();  // before the first retry is armed
  ASSERT_TRUE(network->start(uint16_t{0}, "127.0.0.1", 1));
  // Each attempt's line is written while the throttle has forgotten the one before.
  ASSERT_TRUE(log.wait_until(
      [&](const std::vector<std::string>& lines) {
        log_throttle::reset_all();
        return std::count(lines.begin(), lines.end(), line) >= 3;
      },
      std::chrono::seconds(10)));
  EXPECT_GE(std::chrono::steady_clock::now() - began, std::chrono::seconds(2));
  EXPECT_LE(log.count(line), 4u);

  network->stop();
  held->release();
  runner.stop();
}

// A network started while its pool is empty issues its first reads from the retry timers,
// on I/O threads, while other threads already send on the socket: for ThreadSanitizer,
// nothing those reads do may write what a concurrent send reads.
TEST(UDPNetworkPool, ReadsRetriedAfterAnEmptyStartRaceNoSend) {
  log_capture quiet(-1);
  auto pool = make_pool(4);
  auto send_pool = make_pool(8);
  io_runner runner(2);
  auto acceptor = std::make_shared<recording_acceptor>();
  auto network = std::make_shared<UDPNetwork>(runner.io(), pool, acceptor, true, -1.0f);
  std::vector<CBuffer*> claimed;
  while (CBuffer* b = pool->GetBuffer()) claimed.push_back(b);
  ASSERT_TRUE(network->start(uint16_t{0}, "127.0.0.1", 2));
  for (CBuffer* b : claimed) b->release();

  client sink, probe;
  std::atomic<bool> done{false};
  std::thread sender([&] {
    while (!done) {
      if (CBuffer* head = send_pool->GetBuffer()) {
        head->length = 1;
        network->send(sink.endpoint(), 0, head, nullptr, false);
      }
    }
  });
  // The reads are pending again once the retry has run, a second after start.
  const uint16_t port = network->getPort(0);
  do {
    probe.send(port, {1});
  } while (!acceptor->wait_count(1, std::chrono::milliseconds(50)) && acceptor->count() == 0);
  done = true;
  sender.join();
  network->stop();
  runner.stop();
  EXPECT_EQ(buffers_in_use(*pool), 0u);
}

TEST(UDPNetworkPool, NoPoolIssuesNoReads) {
  log_capture log;
  io_runner runner(1);
  auto network = std::make_shared<UDPNetwork>(runner.io(), nullptr,
                                              std::weak_ptr<UDPNetworkAcceptor>(), true, -1.0f);
  ASSERT_TRUE(network->start(uint16_t{0}, "127.0.0.1", 3));
  EXPECT_EQ(log.count("[E] UDPNetwork::receive - ERROR (socket closed)"), 3u);
  EXPECT_EQ(network->get_recv_buffers(), nullptr);
  network->stop();
}

// A quiet network on four I/O threads with a recording acceptor; each test starts and
// stops it itself.
class UDPNetworkStress : public ::testing::Test {
 protected:
  log_capture quiet{-1};
  std::shared_ptr<CBufferPool> pool = make_pool(256);
  io_runner runner{4};
  std::shared_ptr<recording_acceptor> acceptor = std::make_shared<recording_acceptor>();
  std::shared_ptr<UDPNetwork> network =
      std::make_shared<UDPNetwork>(runner.io(), pool, acceptor, true, -1.0f);
};

// Senders, port and descriptor readers and registrations on several threads while the
// network stops and starts again: nothing may touch a socket that stop has closed.
TEST_F(UDPNetworkStress, StopRacesSendsAndQueries) {
  client c;
  std::atomic<bool> done{false};
  std::atomic<long> sent{0};

  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&, t] {
      auto handler = std::make_shared<recording_handler>();
      udp::endpoint mine = loopback(uint16_t(40000 + t));
      while (!done) {
        CBuffer* head = pool->GetBuffer();
        if (!head) continue;
        head->length = 1;
        head->begin()[0] = uint8_t(t);
        if (network->send(c.endpoint(), t % 2, head, nullptr, false)) ++sent;
        network->getPort(t % 2);
        network->sock0();
        network->addHandler(mine, handler);
        network->removeHandler(mine, handler);
      }
    });
  }
  for (int round = 0; round < 20; ++round) {
    network->setAcceptor(acceptor);
    ASSERT_TRUE(network->start(std::vector<uint16_t>{0, 0}, "127.0.0.1", 4));
    // Reads aborted by the previous stop may still reach the acceptor, as errors.
    client probe;
    probe.send(network->getPort(1), {uint8_t(round)});
    ASSERT_TRUE(acceptor->wait_until([round](const std::vector<delivery>& seen) {
      return std::count_if(seen.begin(), seen.end(),
                           [](const delivery& d) { return !d.error; }) == round + 1;
    }));
    network->stop();
  }
  done = true;
  for (auto& t : threads) t.join();
  runner.stop();
  EXPECT_GT(sent.load(), 0);
  EXPECT_EQ(buffers_in_use(*pool), 0u);
}

// Datagrams keep arriving on several I/O threads while the network stops and starts again:
// reads are renewed on a socket exactly while stop closes it, and none may enter it after.
TEST_F(UDPNetworkStress, StopRacesReadsBeingRenewed) {
  std::atomic<uint16_t> port{0};
  std::atomic<bool> done{false};
  std::thread flood([&] {
    client c;
    while (!done) {
      if (uint16_t p = port.load()) c.send(p, {1, 2, 3});
    }
  });
  for (int round = 0; round < 20; ++round) {
    network->setAcceptor(acceptor);
    ASSERT_TRUE(network->start(uint16_t{0}, "127.0.0.1", 4));
    port = network->getPort(0);
    const size_t seen = acceptor->count();
    ASSERT_TRUE(acceptor->wait_count(seen + 8));
    network->stop();
  }
  done = true;
  flood.join();
  runner.stop();
  EXPECT_EQ(buffers_in_use(*pool), 0u);
}

}  // namespace
