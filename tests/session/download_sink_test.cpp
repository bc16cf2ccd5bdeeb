// The download sink: media header, late data, the packet-rate window, keep-alives, seeks,
// play rate and the check, over real sockets on 127.0.0.1 with the fake clock.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <map>

#include <boost/asio/ip/udp.hpp>

#include "session/download_sink.h"
#include "support/log_capture.h"
#include "support/net_fixture.h"
#include "transport/datagram_batch.h"
#include "transport/native_socket.h"
#include "sink_fixture.h"

namespace {

constexpr int64_t kMs = 1000;

// Has a packet for every number but those it is told to lack; each is 14 bytes of header
// room and two payload bytes holding the number.
class table_provider : public old_data_provider {
 public:
  CBuffer* give_late_data(unsigned long sequence) override {
    ++reads;
    if (missing.count(sequence)) return nullptr;
    auto& b = buffers[sequence];
    if (!b) b = std::make_unique<CBuffer>(16);
    std::memset(b->data, 0xEE, 16);
    b->data[14] = static_cast<uint8_t>(sequence);
    b->data[15] = 0x5A;
    b->length = 16;
    return b.get();
  }
  std::map<unsigned long, bool> missing;
  std::map<unsigned long, std::unique_ptr<CBuffer>> buffers;
  int reads = 0;
};

bytes_t float_bytes(float f) {
  uint32_t bits;
  std::memcpy(&bits, &f, sizeof bits);
  return le32(bits);
}

// A keep-alive's body: NetRecvStats, ArqRecvStats, the echoed word, a 16-bit value, and the
// flow byte when flow >= 0.
bytes_t keep_alive_body(uint32_t packets, uint32_t dropped, uint32_t rate, int flow) {
  bytes_t b(78, 0);
  byte_order::store_le32(b.data() + 4, dropped);
  byte_order::store_le32(b.data() + 12, packets);
  byte_order::store_le32(b.data() + 16, rate);
  byte_order::store_le32(b.data() + 72, 0xE0E1E2E3);
  if (flow >= 0) b.push_back(static_cast<uint8_t>(flow));
  return b;
}

class DownloadSink : public ::testing::Test {
 protected:
  void SetUp() override {
    download_sink::rate_map().clear();
    sender_socket.open(boost::asio::ip::udp::v4());
    sender_socket.bind(net_test::loopback(0));
    const auto target = receiver.endpoint();
    channel = std::make_shared<recording_channel>(target.address().to_v4(), target.port());
    channel->socket =
        native_socket::duplicate(sender_socket.native_handle(), datagram_batch::probe());
  }
  void TearDown() override {
    if (sink) sink->stop();
    io.restart();
    io.poll();
    download_sink::rate_map().clear();
  }

  void start(uint32_t remembered_limit = 0, bool ignore_flow = false,
             uint16_t max_packet_rate = 32768) {
    if (remembered_limit) {
      download_sink::rate_map().set(boost::asio::ip::make_address_v4("127.0.0.1").to_uint(),
                                    remembered_limit);
    }
    sink = std::make_shared<download_sink>(&handler, io, "movies/a.ts", node_guid("node-9"),
                                           session_guid("session-9"), stream_guid("a.ts"), 0,
                                           ignore_flow);
    QoSSettings qos;
    qos.max_latency = 8000;
    qos.rtt = 100;
    qos.jitter = 20;
    ASSERT_TRUE(sink->start(true, 0x11223344, qos, max_packet_rate, false, channel));
    ASSERT_TRUE(sink->set_old_data_provider(&provider));
  }

  bool send(uint32_t sequence) {
    auto p = packet(16);
    p->data[12] = 0x08;
    p->data[14] = static_cast<uint8_t>(sequence);
    return sink->send_data(p.get(), sequence, ticks, true, false);
  }

  // A retransmission request on its way in, as the channel hands it to the sink.
  void ask_again(const std::vector<uint32_t>& numbers) {
    auto in = datagram(arq_request(numbers));
    in->add_ref();  // the sink releases one holder; the buffer is freed here
    channel->deliver_other(in.get());
    EXPECT_EQ(1, in->refcount.load());
  }

  bytes_t exchange(const bytes_t& message) { return exchange_with(*channel, message); }

  int limit() {
    int l = 0, r = 0;
    EXPECT_TRUE(sink->get_send_stats(nullptr, nullptr, &l, &r));
    return l;
  }

  // Makes the kernel refuse the sink's sends: its descriptor is pointed at an IPv6-only
  // socket, which cannot send to the IPv4 receiver, until sends_go_again() points it back.
  void refuse_sends() {
    const int v6 = socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(v6, 0);
    const int only = 1;
    ASSERT_EQ(setsockopt(v6, IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof only), 0);
    ASSERT_EQ(dup2(v6, channel->socket->fd()), channel->socket->fd());
    close(v6);
  }
  void sends_go_again() {
    ASSERT_EQ(dup2(sender_socket.native_handle(), channel->socket->fd()), channel->socket->fd());
  }

  fake_clock clock{SinkTest::kStart};
  boost::asio::io_context io;
  boost::asio::ip::udp::socket sender_socket{io};
  net_test::client receiver;
  recording_sink_handler handler;
  table_provider provider;
  std::shared_ptr<recording_channel> channel;
  std::shared_ptr<download_sink> sink;
  std::shared_ptr<Ticks> ticks = std::make_shared<Ticks>(90000);
};

TEST_F(DownloadSink, StampsTheMediaHeaderAndSendsThePacketAsItIs) {
  start();
  EXPECT_EQ(limit(), 1000) << "a local client starts at 1000";
  clock.advance(1000 * kMs);
  auto p = packet(18);
  std::memcpy(p->data + 12, "\x08\x20\x01\x02\x03\x04", 6);
  ASSERT_TRUE(sink->send_data(p.get(), 0x1ABCDEF, ticks, true, false));
  const auto got = receiver.receive();
  ASSERT_TRUE(got);
  ASSERT_EQ(got->size(), 18u);
  EXPECT_EQ(bytes_t(got->begin(), got->begin() + 4), hex("AB E1 EF CD"));
  EXPECT_EQ(bytes_t(got->begin() + 8, got->end()), hex("44 33 22 11 08 20 01 02 03 04"));
  EXPECT_EQ(got->at(7) & 0x80, 0) << "time stamps use 31 bits";
  EXPECT_EQ(1, p->refcount.load()) << "the packet stays the caller's";
}

TEST_F(DownloadSink, LatePacketsGoFirstAndANumberWithoutDataIsDropped) {
  start();
  clock.advance(1000 * kMs);
  provider.missing[5] = true;
  ask_again({9, 5});
  ASSERT_TRUE(send(20));
  std::vector<bytes_t> got;
  for (int i = 0; i < 2; ++i) {
    auto d = receiver.receive();
    ASSERT_TRUE(d);
    got.push_back(*d);
  }
  EXPECT_EQ(bytes_t(got[0].begin(), got[0].begin() + 12),
            hex("00 58 09 00 00 00 00 00 44 33 22 11"));
  EXPECT_EQ(bytes_t(got[0].begin() + 12, got[0].end()), hex("EE EE 09 5A"));
  EXPECT_EQ(bytes_t(got[1].begin(), got[1].begin() + 4), hex("00 61 14 00"));
  // Nothing is left over for the next send.
  ASSERT_TRUE(send(21));
  auto next = receiver.receive();
  ASSERT_TRUE(next);
  EXPECT_EQ(next->at(2), 21);
}

TEST_F(DownloadSink, ALateSendOverTheLimitKeepsItAndTheRestQueued) {
  start(100);
  clock.advance(10 * kMs);  // room for one packet
  ask_again({5, 9, 12});
  EXPECT_FALSE(send(20)) << "the new packet waits behind the late ones";
  auto first = receiver.receive();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->at(2), 5);
  clock.advance(30 * kMs);  // room for three more in the window: 9, 12 and 20
  EXPECT_TRUE(send(20));
  std::vector<int> order;
  for (int i = 0; i < 3; ++i) {
    auto d = receiver.receive();
    ASSERT_TRUE(d);
    order.push_back(d->at(2));
  }
  EXPECT_EQ(order, (std::vector<int>{9, 12, 20}));
}

// Packets the sink took into a batch and the kernel then refused are not lost: the source
// has moved on past them, so the sink keeps them and sends them before anything else; until
// they have gone it takes nothing new, and the source offers that again.
TEST_F(DownloadSink, PacketsTheKernelRefusedAfterTheyWereTakenGoFirstLater) {
  log_capture quiet(5);
  start();
  clock.advance(1000 * kMs);
  ASSERT_NO_FATAL_FAILURE(refuse_sends());

  datagram_batch batch;
  sink->begin_batch(batch);
  for (uint32_t n = 1; n <= 3; ++n) ASSERT_TRUE(send(n)) << n;
  sink->end_batch();
  EXPECT_FALSE(receiver.receive(std::chrono::milliseconds(20)));
  EXPECT_EQ(sink->pending_send_ms(), 1) << "the pump thread must come back for them";
  sink->begin_batch(batch);
  EXPECT_FALSE(send(4)) << "1 to 3 still wait: 4 is offered again later";
  sink->end_batch();

  ASSERT_NO_FATAL_FAILURE(sends_go_again());
  sink->begin_batch(batch);
  ASSERT_TRUE(send(4));
  ASSERT_TRUE(send(5));
  sink->end_batch();
  std::vector<int> order;
  for (int i = 0; i < 5; ++i) {
    auto d = receiver.receive();
    ASSERT_TRUE(d) << i;
    order.push_back(d->at(2));
  }
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4, 5}));
  EXPECT_FALSE(receiver.receive(std::chrono::milliseconds(20)));
  EXPECT_EQ(sink->pending_send_ms(), data_sink::kNothingPending);
}

// The kernel refuses inside a pass's batch: the batch filled up and left while the pass went
// on, and either that full batch is refused as it leaves or the rest is, at the pass's end.
// Either way the sink keeps what it took, takes nothing new until that has gone, and every
// packet arrives once, in order.
TEST_F(DownloadSink, ARefusalInsideABatchHoldsTheSinkUntilTheRefusedHaveGone) {
  const uint32_t full = datagram_batch::kCapacity;
  const struct {
    const char* name;
    uint32_t refused_from;  // the kernel refuses from before this packet is offered
    uint32_t first_not_taken;
  } cases[] = {
      {"the full batch refused as it leaves", full + 1, full + 1},
      {"the rest refused at the end", full + 2, full + 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log_capture quiet(5);
    start();
    clock.advance(1000 * kMs);
    datagram_batch batch;
    sink->begin_batch(batch);
    uint32_t next = 1;
    for (; next <= full + 4; ++next) {
      if (next == c.refused_from) {
        ASSERT_NO_FATAL_FAILURE(refuse_sends());
      }
      if (!send(next)) break;
    }
    sink->end_batch();
    EXPECT_EQ(next, c.first_not_taken);
    EXPECT_EQ(sink->pending_send_ms(), 1) << "the pump thread must come back for them";
    sink->begin_batch(batch);
    EXPECT_FALSE(send(next)) << "nothing new while the refused wait";
    sink->end_batch();

    ASSERT_NO_FATAL_FAILURE(sends_go_again());
    sink->begin_batch(batch);
    EXPECT_TRUE(send(next));
    sink->end_batch();
    for (uint32_t n = 1; n <= next; ++n) {
      const auto d = receiver.receive();
      ASSERT_TRUE(d) << n;
      EXPECT_EQ(d->at(2), n);
    }
    EXPECT_FALSE(receiver.receive(std::chrono::milliseconds(20))) << "a packet sent twice";
    EXPECT_EQ(sink->pending_send_ms(), data_sink::kNothingPending);
    sink->stop();
  }
}

// A stopped session sends nothing more: what the kernel refused is let go with the numbers
// asked for again, so the pump thread no longer comes back for it every millisecond. Both
// when the kernel refused it before the stop and when a batch gathered before the stop is
// refused after it.
class DownloadSinkStop : public DownloadSink, public ::testing::WithParamInterface<bool> {};

TEST_P(DownloadSinkStop, LetsGoOfThePacketsTheKernelRefused) {
  const bool refused_before_stop = GetParam();
  log_capture quiet(5);
  start();
  clock.advance(1000 * kMs);
  ASSERT_NO_FATAL_FAILURE(refuse_sends());
  datagram_batch batch;
  sink->begin_batch(batch);
  ASSERT_TRUE(send(1));
  if (refused_before_stop) {
    sink->end_batch();
    ASSERT_EQ(sink->pending_send_ms(), 1);
    sink->stop();
  } else {
    sink->stop();
    sink->end_batch();
  }
  EXPECT_EQ(sink->pending_send_ms(), data_sink::kNothingPending);
  ASSERT_NO_FATAL_FAILURE(sends_go_again());
  sink->begin_batch(batch);
  EXPECT_FALSE(send(2));
  sink->end_batch();
  EXPECT_FALSE(receiver.receive(std::chrono::milliseconds(20)));
}

INSTANTIATE_TEST_SUITE_P(, DownloadSinkStop, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "RefusedBeforeTheStop"
                                                         : "RefusedAfterIt");
                         });

// A send that fails for another reason than a full queue (a route MTU below the datagrams,
// with the don't-fragment bit) fails at every try, every millisecond while the kernel keeps
// refusing what was taken: after a second of nothing but failures, over several tries, the
// session ends with its stop reason and one line, and its pump thread stops coming back. A
// run of failures that heals within the second ends nothing, and the next run counts afresh.
TEST_F(DownloadSink, SendsThatKeepFailingEndTheSession) {
  log_capture log(4);
  start();
  clock.advance(1000 * kMs);
  datagram_batch batch;
  const auto pass = [&](uint32_t number) {
    sink->begin_batch(batch);
    const bool taken = send(number);
    sink->end_batch();
    return taken;
  };
  const auto fail_for = [&](uint32_t first, int ms) {
    ASSERT_NO_FATAL_FAILURE(refuse_sends());
    ASSERT_TRUE(pass(first)) << "taken, then refused by the kernel and kept";
    for (int t = 0; t < ms; ++t) {
      clock.advance(kMs);
      ASSERT_FALSE(pass(first + 1)) << t;
    }
  };

  ASSERT_NO_FATAL_FAILURE(fail_for(1, 990));
  EXPECT_EQ(handler.fatal_errors.load(), 0) << "990 ms of failures end nothing";
  ASSERT_NO_FATAL_FAILURE(sends_go_again());
  clock.advance(kMs);
  ASSERT_TRUE(pass(2));
  for (int n = 1; n <= 2; ++n) EXPECT_TRUE(receiver.receive()) << n;

  ASSERT_NO_FATAL_FAILURE(fail_for(3, 999));
  EXPECT_EQ(handler.fatal_errors.load(), 0) << "the second run counts from its own start";
  clock.advance(kMs);
  EXPECT_FALSE(pass(4));
  EXPECT_EQ(handler.fatal_errors.load(), 1);
  EXPECT_EQ(sink->stop_reason(), network_sink::kReasonFailed);
  EXPECT_EQ(log.count_starting_with("[E] network_sink - id = node-9 - every send failed for "),
            1u);
  EXPECT_EQ(sink->pending_send_ms(), data_sink::kNothingPending);
  EXPECT_FALSE(receiver.receive(std::chrono::milliseconds(20)));
}

// A number asked for again wakes the pump thread once for its run and goes with the next
// send_data, a null packet when nothing new is due. While the rate window has no room for
// it, the sink tells the thread when it will have: the thread sleeps until then, neither
// later (the re-send would wait) nor at once (it passed every millisecond for nothing).
TEST_F(DownloadSink, ANumberAskedForAgainWakesThePumpThreadAndWaitsForTheWindowOnly) {
  start(100);  // 100 packets a second: one place every 10 ms
  int wakes = 0;
  sink->set_wake([&wakes] { ++wakes; });
  clock.advance(1000 * kMs);
  EXPECT_EQ(sink->pending_send_ms(), data_sink::kNothingPending);
  ask_again({7, 8});
  ask_again({9});
  EXPECT_EQ(wakes, 1);
  EXPECT_EQ(sink->pending_send_ms(), 0) << "the window has room now";
  EXPECT_TRUE(sink->send_data(nullptr, 0, ticks, true, false));
  EXPECT_EQ(sink->pending_send_ms(), data_sink::kNothingPending);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(receiver.receive()) << i;

  // The window is spent: 97 more packets take the 100 places of the first second.
  for (uint32_t n = 1; n <= 97; ++n) ASSERT_TRUE(send(n)) << n;
  ASSERT_FALSE(send(98));
  for (int i = 0; i < 97; ++i) ASSERT_TRUE(receiver.receive()) << i;
  ask_again({10, 11});
  EXPECT_EQ(wakes, 2);
  // The window rounds its allowance to the nearest packet: the 101st place opens at 1005 ms.
  EXPECT_EQ(sink->pending_send_ms(), 5);
  clock.advance(4 * kMs);
  EXPECT_EQ(sink->pending_send_ms(), 1);
  EXPECT_FALSE(sink->send_data(nullptr, 0, ticks, true, false)) << "a pass too early";
  EXPECT_EQ(sink->pending_send_ms(), 1);
  clock.advance(1 * kMs);
  EXPECT_EQ(sink->pending_send_ms(), 0);
  EXPECT_FALSE(sink->send_data(nullptr, 0, ticks, true, false));
  EXPECT_EQ(sink->pending_send_ms(), 10) << "10 went; 11 waits for the next place";
  clock.advance(10 * kMs);
  EXPECT_TRUE(sink->send_data(nullptr, 0, ticks, true, false));
  EXPECT_EQ(sink->pending_send_ms(), data_sink::kNothingPending);
  std::vector<int> order;
  for (int i = 0; i < 2; ++i) {
    const auto d = receiver.receive();
    ASSERT_TRUE(d) << i;
    EXPECT_EQ(d->at(1), 0x58) << "sent again";
    order.push_back(d->at(2));
  }
  EXPECT_EQ(order, (std::vector<int>{10, 11}));
}

// A session request from a forged address made the server stream to it until the time-out.
// Until its receiver is heard from, a session sends what its first limit allows in 1.5 s
// and no more, so a receiver heard within 1.5 s is never held by it. Then the pump thread
// need not come back for the session (waits_for_receiver) until the receiver is heard,
// which wakes it, and the session goes on as its window allows.
struct budget_case {
  const char* name;
  uint32_t remembered_limit;  // 0: none, the first limit of a local address, 1000
  uint32_t first_limit;
  void (*hear)(DownloadSink& test);
  int wakes;  // a number asked for again wakes the thread too
};

void PrintTo(const budget_case& c, std::ostream* os) { *os << c.name; }

class DownloadSinkBudget : public DownloadSink,
                           public ::testing::WithParamInterface<budget_case> {
 public:
  // Figures of the hold: what the budget let through over the 3 s. A first report that low
  // would cut the limit were it adapted to.
  void keep_alive() {
    exchange(session_message(V2_KEEP_ALIVE, keep_alive_body(1500, 0, 400, -1)));
  }
  void retransmission_request() {
    provider.missing[0] = true;  // the number is dropped: only the request counts
    ask_again({0});
  }
  void renewal() {
    bytes_t body = float_bytes(1.0f);
    const bytes_t value = le32(0);
    body.insert(body.end(), value.begin(), value.end());
    exchange(session_message(V2_SET_PLAYRATE, body));
  }
  int sent_until_refused() {
    int sent = 0;
    while (sent < 100000 && send(m_sequence++)) ++sent;
    return sent;
  }

 private:
  uint32_t m_sequence = 0;
};

TEST_P(DownloadSinkBudget, HoldsNewPacketsUntilTheReceiverIsHeard) {
  const budget_case& c = GetParam();
  start(c.remembered_limit);
  int wakes = 0;
  sink->set_wake([&wakes] { ++wakes; });
  const int budget = static_cast<int>(c.first_limit * 3 / 2);

  clock.advance(1490 * kMs);  // the window, not the budget, holds the sends
  EXPECT_EQ(sent_until_refused(), static_cast<int>(c.first_limit * 149 / 100));
  EXPECT_FALSE(sink->waits_for_receiver());
  clock.advance(1510 * kMs);
  EXPECT_EQ(sent_until_refused(), budget - static_cast<int>(c.first_limit * 149 / 100));
  EXPECT_TRUE(sink->waits_for_receiver());
  EXPECT_EQ(wakes, 0);

  c.hear(*this);
  EXPECT_EQ(wakes, c.wakes);
  EXPECT_FALSE(sink->waits_for_receiver());
  // The hold is a break: a new window from now, the same limit.
  EXPECT_EQ(sent_until_refused(), 0);
  clock.advance(1000 * kMs);
  EXPECT_EQ(sent_until_refused(), static_cast<int>(c.first_limit));
  EXPECT_EQ(limit(), static_cast<int>(c.first_limit));
}

INSTANTIATE_TEST_SUITE_P(
    , DownloadSinkBudget,
    ::testing::Values(
        budget_case{"FirstLimit1000HeardByAKeepAlive", 0, 1000,
                    [](DownloadSink& t) { static_cast<DownloadSinkBudget&>(t).keep_alive(); }, 1},
        budget_case{
            "FirstLimit100HeardByARetransmissionRequest", 100, 100,
            [](DownloadSink& t) { static_cast<DownloadSinkBudget&>(t).retransmission_request(); },
            2},
        budget_case{"FirstLimit100HeardByARenewal", 100, 100,
                    [](DownloadSink& t) { static_cast<DownloadSinkBudget&>(t).renewal(); }, 1}),
    [](const ::testing::TestParamInfo<budget_case>& info) { return info.param.name; });

// The source offers its packet again and again while the window is full; the packet asked
// for again was read from the file at every offer (1,000 reads of it, none sent).
TEST_F(DownloadSink, APendingLatePacketIsNotReadWhileTheWindowIsFull) {
  start(100);
  clock.advance(10 * kMs);  // room for one packet
  ASSERT_TRUE(send(1));
  ask_again({5});
  for (int offer = 0; offer < 1000; ++offer) ASSERT_FALSE(send(2));
  EXPECT_EQ(provider.reads, 0);
  clock.advance(10 * kMs);
  EXPECT_FALSE(send(2)) << "the late packet takes the one place";
  EXPECT_EQ(provider.reads, 1);
  ASSERT_TRUE(receiver.receive());
  const auto late = receiver.receive();
  ASSERT_TRUE(late);
  EXPECT_EQ(late->at(1), 0x58);
  EXPECT_EQ(late->at(2), 5);
}

// The provider changes without the sink's lock: from inside the sink's own call to it,
// which holds that lock, and on a sink that has let its sender go.
TEST_F(DownloadSink, TheLateProviderChangesWithoutTheSinksLock) {
  struct leaving_provider : table_provider {
    CBuffer* give_late_data(unsigned long sequence) override {
      sink->set_old_data_provider(nullptr);  // a source that goes away as it is read
      return table_provider::give_late_data(sequence);
    }
    download_sink* sink = nullptr;
  } leaving;
  start();
  leaving.sink = sink.get();
  ASSERT_TRUE(sink->set_old_data_provider(&leaving));
  clock.advance(1000 * kMs);
  ask_again({5, 9});
  ASSERT_TRUE(send(20));  // the call that began with the provider ends with it
  ask_again({7});
  ASSERT_TRUE(send(21));
  EXPECT_EQ(leaving.reads, 2) << "7 has nowhere to be read from";
  std::vector<int> got;
  for (int i = 0; i < 4; ++i) {
    const auto d = receiver.receive();
    ASSERT_TRUE(d);
    got.push_back(d->at(2));
  }
  EXPECT_EQ(got, (std::vector<int>{5, 9, 20, 21}));

  sink->stop();  // the sender goes with the session
  EXPECT_TRUE(sink->set_old_data_provider(&provider));
  EXPECT_TRUE(sink->set_old_data_provider(nullptr));
}

TEST_F(DownloadSink, ALimitOfAHundredOverAHundredAndFiftyMillisecondsRefusesTheSixteenth) {
  start(100);
  EXPECT_EQ(limit(), 100);
  clock.advance(150 * kMs);
  for (uint32_t i = 0; i < 15; ++i) ASSERT_TRUE(send(i)) << i;
  EXPECT_FALSE(send(15));
}

TEST_F(DownloadSink, NothingGoesOutOnceStopped) {
  start();
  clock.advance(1000 * kMs);
  sink->stop();
  log_capture log(1);
  EXPECT_FALSE(send(1));
  EXPECT_TRUE(log.contains("[D] network_sink::send_data - skipped. stopped=1 qos=0 paused=0"));
  EXPECT_TRUE(sink->send_data(nullptr, 0, ticks, true, false));
}

TEST_F(DownloadSink, KeepAlivesMoveTheLimitAndTheFlowSequence) {
  start();
  clock.advance(2000 * kMs);
  // Before any media arrived: answered, nothing changes.
  bytes_t reply = exchange(session_message(V2_KEEP_ALIVE, keep_alive_body(0, 0, 0, 0)));
  EXPECT_EQ(reply.size(), 1304u);
  EXPECT_EQ(bytes_t(reply.begin() + 56, reply.begin() + 60), hex("E3 E2 E1 E0"));
  EXPECT_EQ(limit(), 1000);
  EXPECT_TRUE(handler.flow_sequences().empty());

  // The first report with losses: the fast limit, and the sequence moves on.
  clock.advance(1000 * kMs);
  reply = exchange(session_message(V2_KEEP_ALIVE, keep_alive_body(1030, 30, 540, 0)));
  EXPECT_EQ(reply.size(), 63u);
  EXPECT_EQ(limit(), 600);  // 10 x 540 / 9
  EXPECT_EQ(handler.flow_sequences(), std::vector<int>{1});

  // Figures of the old limit: no adaptation.
  clock.advance(1000 * kMs);
  exchange(session_message(V2_KEEP_ALIVE, keep_alive_body(1600, 30, 560, 0)));
  EXPECT_EQ(limit(), 600);
  EXPECT_EQ(handler.flow_sequences(), std::vector<int>{1});

  // Figures of the new one: adapts.
  clock.advance(1000 * kMs);
  exchange(session_message(V2_KEEP_ALIVE, keep_alive_body(2200, 30, 590, 1)));
  EXPECT_NE(limit(), 600);
  EXPECT_EQ(handler.flow_sequences(), (std::vector<int>{1, 2}));
}

// Media and late packets leave by the sink's own send, which the sender never saw: every
// reply said 0 packets, 0 bit/s, 0 kB, and so did the pages and the server's totals.
TEST_F(DownloadSink, KeepAliveRepliesCountEveryPacketSentAndSentAgain) {
  start();
  clock.advance(1000 * kMs);
  for (uint32_t i = 0; i < 10; ++i) {
    auto p = packet(1328);
    ASSERT_TRUE(sink->send_data(p.get(), i, ticks, true, false)) << i;
  }
  ask_again({3, 4});
  ASSERT_TRUE(send(10));  // two late packets of 16 bytes, then a new one of 16
  clock.advance(1000 * kMs);
  const bytes_t reply = exchange(session_message(V2_KEEP_ALIVE, keep_alive_body(0, 0, 0, -1)));
  ASSERT_EQ(reply.size(), 1304u);
  const uint32_t bytes = 10 * (1328 + 28) + 3 * (16 + 28);
  EXPECT_EQ(byte_order::load_le32(reply.data() + 16), 13u) << "packets";
  EXPECT_EQ(byte_order::load_le32(reply.data() + 20), bytes * 8) << "bit/s over the second";
  EXPECT_EQ(byte_order::load_le32(reply.data() + 24), 13u) << "packets/s";
  EXPECT_EQ(byte_order::load_le32(reply.data() + 32), bytes / 1000) << "kB";
  // The server's pages and totals see the counts as they stand, also once the session ended.
  auto big = packet(2000 - 28);
  ASSERT_TRUE(sink->send_data(big.get(), 11, ticks, true, false));
  NetSendStats shown;
  ASSERT_TRUE(sink->get_send_stats(&shown, nullptr, nullptr, nullptr));
  EXPECT_EQ(shown.packets, 14u);
  EXPECT_EQ(shown.kbytes, (bytes + 2000) / 1000);
  EXPECT_EQ(shown.packet_rate, 13u) << "the rates of the last keep-alive";
  sink->stop();
  ASSERT_TRUE(sink->get_send_stats(&shown, nullptr, nullptr, nullptr));
  EXPECT_EQ(shown.packets, 14u);
  EXPECT_EQ(shown.kbytes, (bytes + 2000) / 1000);
}

// With what was sent counted, the check can tell a session sent above its maximal rate.
TEST_F(DownloadSink, TheCheckWarnsOfARateAboveTheSessionsMaximum) {
  start(0, false, 20);
  clock.advance(1000 * kMs);
  exchange(session_message(V2_KEEP_ALIVE, keep_alive_body(0, 0, 0, -1)));
  sink->check_connection_status({});
  EXPECT_EQ(handler.warnings.load(), 0);
  clock.advance(2000 * kMs);  // the window's allowance of 60 packets, at once
  for (uint32_t i = 0; i < 60; ++i) ASSERT_TRUE(send(i)) << i;
  clock.advance(1000 * kMs);
  exchange(session_message(V2_KEEP_ALIVE, keep_alive_body(0, 0, 0, -1)));
  sink->check_connection_status({});
  EXPECT_EQ(handler.warnings.load(), 1);
}

// While paused the receiver reports no packets, and the first report after the resume
// covers the pause: adapting to either cut a limit of 300 to about 70 where the stream
// needed 190, and the stream crawled for seconds after the resume.
TEST_F(DownloadSink, AReportThatSpansAPauseLeavesTheLimitAlone) {
  start(300);
  handler.pause_answer = true;
  handler.resume_answer = true;
  uint32_t received = 1000;
  const auto report = [&](uint32_t rate) {
    clock.advance(1000 * kMs);
    received += rate;
    exchange(session_message(V2_KEEP_ALIVE, keep_alive_body(received, 0, rate, 0)));
  };
  clock.advance(1000 * kMs);
  EXPECT_EQ(exchange(session_message(V2_PAUSE))[12], V2_RESULT_OK);
  report(0);
  report(0);
  EXPECT_EQ(limit(), 300);
  EXPECT_EQ(exchange(session_message(V2_RESUME))[12], V2_RESULT_OK);
  report(40);  // the second the stream came back in
  EXPECT_EQ(limit(), 300);
  EXPECT_TRUE(handler.flow_sequences().empty());
  report(190);
  EXPECT_GE(limit(), 190) << "the next report adapts";
  EXPECT_EQ(handler.flow_sequences(), std::vector<int>{1});
}

// A migration's cut-over to a file of four times the bit rate: the session's maximum follows
// it, and the limit that the first file's maximum held moves along, with a new flow-control
// sequence so that the receiver's figures of the old limit are not taken for the new one.
TEST_F(DownloadSink, ANewSourcesMaximumTakesTheLimitAlong) {
  start(0, false, 171);
  EXPECT_EQ(limit(), 171);
  clock.advance(1000 * kMs);
  sink->set_max_packet_rate(684);
  EXPECT_EQ(limit(), 684);
  EXPECT_EQ(handler.flow_sequences(), std::vector<int>{1});
  clock.advance(100 * kMs);  // a new window: 68 packets in 100 ms, not 17
  for (uint32_t i = 0; i < 68; ++i) ASSERT_TRUE(send(i)) << i;
  EXPECT_FALSE(send(68));
  // Keep-alives no longer find the limit maxed.
  log_capture log(3);
  clock.advance(1000 * kMs);
  exchange(session_message(V2_KEEP_ALIVE, keep_alive_body(400, 0, 380, 1)));
  exchange(session_message(V2_KEEP_ALIVE, keep_alive_body(800, 0, 380, 2)));
  EXPECT_FALSE(log.contains("[W] network_sink::on_qirx_message - packet rate limit maxed."));
}

TEST_F(DownloadSink, APullSessionNeverReadsTheFlowByte) {
  start(0, true);
  clock.advance(1000 * kMs);
  exchange(session_message(V2_KEEP_ALIVE, keep_alive_body(100, 0, 900, -1)));
  log_capture log(1);
  clock.advance(500 * kMs);  // not yet base + 1500 ms after the window began
  exchange(session_message(V2_KEEP_ALIVE, keep_alive_body(200, 0, 900, 0)));
  EXPECT_TRUE(log.contains(
      "[D] network_sink::on_qirx_message V2_KEEP_ALIVE id = node-9 flow=-1 expected=0"));
  EXPECT_TRUE(handler.flow_sequences().empty());
}

struct seek_case {
  const char* name;
  uint32_t id;
  bytes_t body;
  bool handler_answer;
  uint8_t result;
  size_t handler_calls;
};

void PrintTo(const seek_case& c, std::ostream* os) { *os << c.name; }

class DownloadSinkSeeks : public DownloadSink, public ::testing::WithParamInterface<seek_case> {};

TEST_P(DownloadSinkSeeks, AnswerWhatTheHandlerSaid) {
  const seek_case& c = GetParam();
  start();
  handler.seek_answer = c.handler_answer;
  bytes_t expected = hex("1E 11 4A BF 10 00 00 00 00 00 00 00 00 00 00 00");
  expected[8] = static_cast<uint8_t>(c.id);
  expected[12] = c.result;
  EXPECT_EQ(exchange(session_message(c.id, c.body)), expected);
  EXPECT_EQ(handler.seeks().size() + handler.byte_seeks().size(), c.handler_calls);
}

bytes_t le64(uint64_t v) {
  bytes_t b(8);
  byte_order::store_le64(b.data(), v);
  return b;
}

INSTANTIATE_TEST_SUITE_P(
    Table, DownloadSinkSeeks,
    ::testing::Values(seek_case{"percent_agreed", V2_SEEK, float_bytes(50.0f), true, 0, 1},
                      seek_case{"percent_refused", V2_SEEK, float_bytes(50.0f), false, 4, 1},
                      seek_case{"percent_nan", V2_SEEK,
                                float_bytes(std::numeric_limits<float>::quiet_NaN()), true, 4, 0},
                      seek_case{"percent_infinite", V2_SEEK,
                                float_bytes(std::numeric_limits<float>::infinity()), true, 4, 0},
                      seek_case{"percent_short", V2_SEEK, hex("00 00"), true, 1, 0},
                      seek_case{"bytes_agreed", V2_BYTES_SEEK, le64(1ull << 40), true, 0, 1},
                      seek_case{"bytes_short", V2_BYTES_SEEK, le32(7), true, 1, 0}),
    [](const ::testing::TestParamInfo<seek_case>& i) { return std::string(i.param.name); });

TEST_F(DownloadSink, ByteSeekPassesTheWholePosition) {
  start();
  handler.seek_answer = true;
  exchange(session_message(V2_BYTES_SEEK, le64(0x0000010000000005ull)));
  EXPECT_EQ(handler.byte_seeks(), std::vector<int64_t>{0x0000010000000005ll});
}

TEST_F(DownloadSink, PlayRateIsLeasedAndDecaysWhenNotRenewed) {
  start();
  bytes_t body = float_bytes(2.0f);
  bytes_t value = le32(7);
  body.insert(body.end(), value.begin(), value.end());
  log_capture log(1);
  EXPECT_TRUE(exchange(session_message(V2_SET_PLAYRATE, body)).empty());
  EXPECT_TRUE(
      log.contains("[D] network_sink::on_qirx_message V2_SET_PLAYRATE id = node-9 rate=2"));

  bytes_t nan = float_bytes(std::numeric_limits<float>::quiet_NaN());
  nan.insert(nan.end(), value.begin(), value.end());
  exchange(session_message(V2_SET_PLAYRATE, nan));
  ASSERT_EQ(handler.rates().size(), 1u) << "a rate that is not a number goes nowhere";

  clock.advance(3000 * kMs);
  exchange(session_message(V2_KEEP_ALIVE, keep_alive_body(0, 0, 0, -1)));  // stay alive
  clock.advance(1000 * kMs);
  sink->check_connection_status({});
  const auto rates = handler.rates();
  ASSERT_EQ(rates.size(), 2u);
  EXPECT_EQ(rates[0], std::make_pair(2.0f, 7));
  EXPECT_FLOAT_EQ(rates[1].first, 1.8f);
  EXPECT_EQ(rates[1].second, -1);
  EXPECT_TRUE(
      log.contains("[W] download_sink::check_connection_status setrate missed. rate=1.8"));
}

// A board without a real-time clock sets its time at the first sync. An hour forward let
// 5,000 packets through a limit of 100 a second at once; an hour back refused every packet
// for the hour. Neither may move the rate window, the lease of the play rate or the time-out.
TEST_F(DownloadSink, SettingTheSystemTimeMovesNoWindowLeaseOrTimeOut) {
  start(100);
  bytes_t renewal = float_bytes(1.0f);
  const bytes_t value = le32(0);
  renewal.insert(renewal.end(), value.begin(), value.end());
  const auto sent_until_refused = [this] {
    static uint32_t sequence = 0;
    int sent = 0;
    while (sent < 10000 && send(sequence++)) ++sent;
    return sent;
  };
  log_capture log(3);
  for (const int64_t step : {fake_clock::kHourUs, -fake_clock::kHourUs}) {
    exchange(session_message(V2_SET_PLAYRATE, renewal));
    exchange(session_message(V2_KEEP_ALIVE, keep_alive_body(0, 0, 0, -1)));
    clock.advance(1000 * kMs);
    EXPECT_EQ(sent_until_refused(), 100) << step;
    clock.step_utc(step);
    EXPECT_EQ(sent_until_refused(), 0) << step << ": no burst";
    clock.advance(100 * kMs);
    EXPECT_EQ(sent_until_refused(), 10) << step << ": no stall";
    sink->check_connection_status({});
    EXPECT_EQ(0, handler.fatal_errors.load()) << step;
    EXPECT_EQ(limit(), 100) << step;
  }
  EXPECT_FALSE(log.contains("setrate missed"));
  EXPECT_FALSE(log.contains("keepalives missed"));
}

TEST_F(DownloadSink, MissingKeepAlivesLowerTheLimitAtTheCheck) {
  start();
  clock.advance(3600 * kMs);
  sink->check_connection_status({});
  EXPECT_EQ(limit(), 900);
  EXPECT_EQ(handler.flow_sequences(), std::vector<int>{1});
  EXPECT_EQ(0, handler.fatal_errors.load());
}

}  // namespace
