// The network sink's life, time-out, direct sends and statistics.

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>

#include <boost/asio/ip/udp.hpp>

#include "core/CBufferPool.h"
#include "support/log_capture.h"
#include "support/net_fixture.h"
#include "support/soiled_pool.h"
#include "transport/native_socket.h"
#include "sink_fixture.h"

namespace {

constexpr int64_t kSecond = 1000000;

using NetworkSink = SinkTest;

TEST_F(NetworkSink, StartsAndStopsOnce) {
  EXPECT_FALSE(sink->start());
  EXPECT_EQ(data_sink::kRunning, sink->state());
  EXPECT_EQ(1, channel->starts.load());
  EXPECT_TRUE(channel->has_handler());

  EXPECT_TRUE(sink->stop());
  EXPECT_FALSE(sink->stop());
  EXPECT_EQ(1, channel->stops.load());
  EXPECT_FALSE(channel->has_handler());
  EXPECT_EQ(nullptr, sink->sender());
  // Stopping neither tells the handler nor changes the state word.
  EXPECT_EQ(0, handler.fatal_errors.load());
  EXPECT_EQ(data_sink::kRunning, sink->state());
  // Once stopped, nothing goes to the receiver any more.
  EXPECT_FALSE(sink->disconnect(V2_STOP_SERVER_STOPPING));
  EXPECT_TRUE(channel->sends().empty());
}

TEST_F(NetworkSink, SecondSetUpIsRefused) {
  auto other = std::make_shared<recording_channel>();
  EXPECT_FALSE(sink->init_network(other));
  EXPECT_EQ(0, other->starts.load());
  EXPECT_FALSE(sink->init_qos(1, QoSSettings()));
}

TEST_F(NetworkSink, AddressIsTheReceiversAndPortTheServers) {
  auto other_sink = std::make_shared<test_network_sink>(&handler, io);
  auto other_channel = std::make_shared<recording_channel>();
  ASSERT_TRUE(other_sink->open(other_channel, 1, 500, 7, 0x10064));
  std::string address;
  unsigned short port = 0;
  sink->get_addr(address, port);
  EXPECT_EQ("192.0.2.7", address);
  EXPECT_EQ(2077, port);
  unsigned latency = 0;
  std::vector<uint16_t> histogram{1};
  EXPECT_TRUE(sink->get_recovery_histogram(histogram, latency));
  EXPECT_EQ(300u, latency);
  EXPECT_TRUE(histogram.empty());
  EXPECT_TRUE(other_sink->get_recovery_histogram(histogram, latency));
  EXPECT_EQ(0x64u, latency);  // the low 16 bits of max_latency
  other_sink->stop();
}

// The check with the fake clock: silence of exactly 40 s is allowed, a microsecond more not,
// for a receiver heard at the start. Setting the system time in between changes neither: a
// step over 40 s used to time out a receiver that had just spoken.
TEST(NetworkSinkCheck, TimesOutAfterMoreThan40Seconds) {
  struct row {
    const char* name;
    int64_t silence;
    int64_t utc_step;
    bool times_out;
  };
  const row rows[] = {
      {"39 s", 39 * kSecond, 0, false},
      {"40 s", 40 * kSecond, 0, false},
      {"40 s + 1 us", 40 * kSecond + 1, 0, true},
      {"1 s, the time set an hour forward", kSecond, fake_clock::kHourUs, false},
      {"40 s + 1 us, the time set an hour back", 40 * kSecond + 1, -fake_clock::kHourUs, true},
  };
  for (const row& r : rows) {
    fake_clock clock(SinkTest::kStart);
    sink_session session;
    const auto& sink = session.sink;
    const auto& handler = session.handler;
    log_capture log;
    exchange_with(*session.channel, session_message(V2_KEEP_ALIVE, bytes_t(78, 0)));

    clock.step_utc(r.utc_step);
    clock.advance(r.silence);
    sink->check_connection_status(boost::system::error_code());
    EXPECT_EQ(r.times_out ? 1 : 0, handler.fatal_errors.load()) << r.name;
    EXPECT_EQ(r.times_out ? 3 : 0, sink->stop_reason()) << r.name;
    EXPECT_EQ(r.times_out,
              log.contains("[W] network_sink::check_connection_status - node-1 - TIME OUT"))
        << r.name;
    EXPECT_EQ(r.times_out, sink->stopped()) << r.name << ": the handler stops the sink";
    EXPECT_EQ(r.times_out ? data_sink::kIdle : data_sink::kRunning, sink->state()) << r.name;
  }
}

// A session request from a forged address made the server stream to it for the 40 s of the
// time-out. A session that has heard nothing at all from its receiver since its start (the
// answer) ends after 10 s, as timed out, with one line for all of them; anything from the
// receiver's endpoint, a keep-alive, a retransmission request or an answer to the server's
// own message, leaves it the 40 s.
TEST(NetworkSinkCheck, ASessionThatHearsNothingEndsAfterTenSeconds) {
  struct row {
    const char* name;
    int64_t silence;
    void (*hear)(recording_channel& channel);
    bool times_out;
  };
  const auto nothing = [](recording_channel&) {};
  const auto keep_alive = [](recording_channel& channel) {
    exchange_with(channel, session_message(V2_KEEP_ALIVE, bytes_t(78, 0)));
  };
  const auto retransmission_request = [](recording_channel& channel) {
    auto in = datagram(arq_request({1}));
    channel.deliver_other(in.get());
  };
  const auto answer = [](recording_channel& channel) {
    auto in = recording_channel::incoming(session_message(V2_SOURCE_INFO, le32(0)));
    channel.deliver_reply(in.get());
  };
  // clang-format off
  const row rows[] = {
      {"10 s - 1 us, nothing heard", 10 * kSecond - 1, nothing, false},
      {"10 s, nothing heard", 10 * kSecond, nothing, true},
      {"10 s, a keep-alive heard", 10 * kSecond, keep_alive, false},
      {"10 s, a retransmission request heard", 10 * kSecond, retransmission_request, false},
      {"10 s, an answer heard", 10 * kSecond, answer, false},
  };
  // clang-format on
  for (const row& r : rows) {
    fake_clock clock(SinkTest::kStart);
    sink_session session;
    log_capture log;
    r.hear(*session.channel);
    clock.advance(r.silence);
    session.sink->check_connection_status(boost::system::error_code());
    EXPECT_EQ(r.times_out ? 1 : 0, session.handler.fatal_errors.load()) << r.name;
    EXPECT_EQ(r.times_out ? 3 : 0, session.sink->stop_reason()) << r.name;
    EXPECT_EQ(r.times_out ? 1u : 0u,
              log.count("[W] network_sink::check_connection_status - nothing heard from the "
                        "receiver since the answer; TIME OUT id = node-1"))
        << r.name;
  }
}

// The check runs every 4.5 s, which would end a silent session only at 13.5 s: until the
// receiver is heard, it comes when the 10 s are up.
TEST_F(NetworkSink, TheCheckComesWhenTheSilenceIsDue) {
  using std::chrono::milliseconds;
  using std::chrono::steady_clock;
  const auto due_in = [this](milliseconds wait) {
    const auto before = steady_clock::now();
    sink->check_connection_status(boost::system::error_code());
    const auto due = sink->check_due();
    EXPECT_GE(due, before + wait);
    EXPECT_LE(due, steady_clock::now() + wait);
  };
  clock.advance(5 * kSecond);
  due_in(milliseconds(4500));
  clock.advance(4 * kSecond);
  due_in(milliseconds(1000));
  EXPECT_EQ(0, handler.fatal_errors.load());
  exchange(session_message(V2_KEEP_ALIVE, bytes_t(78, 0)));
  due_in(milliseconds(4500));
}

// A session gives way to a new request when its receiver has said nothing in its first
// second and a half, when a receiver that plays has spoken; never once it has.
TEST_F(NetworkSink, GivesWayWhenUnheardPastItsFirstSecondAndAHalf) {
  sink_session heard;
  exchange_with(*heard.channel, session_message(V2_KEEP_ALIVE, bytes_t(78, 0)));
  clock.advance(1500 * 1000 - 1);
  EXPECT_FALSE(sink->give_way());
  clock.advance(1);
  EXPECT_FALSE(heard.sink->give_way());
  EXPECT_EQ(0, heard.sink->stop_reason());
  EXPECT_TRUE(sink->give_way());
  EXPECT_EQ(3, sink->stop_reason());
}

TEST_F(NetworkSink, CheckAfterAReportedFailureDoesNothing) {
  handler.stop_on_fatal = false;
  sink->network_failure();
  sink->network_failure();
  EXPECT_EQ(1, handler.fatal_errors.load());
  clock.advance(41 * kSecond);
  sink->check_connection_status(boost::system::error_code());
  EXPECT_EQ(1, handler.fatal_errors.load());
  EXPECT_EQ(0, sink->stop_reason());
}

TEST_F(NetworkSink, WarnsWhenTheSendRateIsAboveTheMaximum) {
  sink->set_send_packet_rate(500);  // the maximum open() gives
  sink->check_connection_status(boost::system::error_code());
  EXPECT_EQ(0, handler.warnings.load());
  sink->set_send_packet_rate(501);
  sink->check_connection_status(boost::system::error_code());
  EXPECT_EQ(1, handler.warnings.load());
}

TEST_F(NetworkSink, DisconnectSendsFiveStopsOfKindZero) {
  soil(*sink->pool());
  EXPECT_TRUE(sink->disconnect(V2_STOP_SERVER_STOPPING));
  const auto sends = channel->sends();
  ASSERT_EQ(5u, sends.size());
  for (const auto& s : sends) {
    EXPECT_EQ(MSG_ONE_WAY, s.kind);
    EXPECT_EQ(hex("1E 11 4A BF 0D 00 00 00 67 00 00 00 04"), s.message);
  }
  // It tells the receiver only; ending the session is the caller's.
  EXPECT_EQ(0, handler.fatal_errors.load());
  EXPECT_FALSE(sink->stopped());
}

TEST_F(NetworkSink, DisconnectStopsAtAnEmptyPool) {
  const auto held = claim_all(*sink->pool());
  EXPECT_FALSE(sink->disconnect(V2_STOP_DISCONNECTED));
  EXPECT_TRUE(channel->sends().empty());
  release_all(held);
}

TEST_F(NetworkSink, SendFailures) {
  auto message = datagram(bytes_t(28, 0));
  sink->on_send_failed(message.get(), SendRecvHandler::SR_FLOOD);
  EXPECT_EQ(0, message->refcount.load());
  EXPECT_TRUE(sink->flood_paused());
  EXPECT_EQ(0, handler.fatal_errors.load());

  message->add_ref();
  sink->on_send_failed(message.get(), SendRecvHandler::SR_NO_REPLY);
  EXPECT_EQ(0, message->refcount.load());
  EXPECT_EQ(1, handler.fatal_errors.load());
  EXPECT_EQ(3, sink->stop_reason());
  EXPECT_TRUE(sink->stopped());
}

TEST_F(NetworkSink, LifeTimeRunsFromStartToTheLastActivity) {
  boost::asio::io_context other_io;
  auto idle = std::make_shared<test_network_sink>(&handler, other_io);
  EXPECT_EQ(0, idle->life_time());

  clock.advance(90 * kSecond + 900000);
  auto retransmission_request = datagram(arq_request({1}));
  channel->deliver_other(retransmission_request.get());
  EXPECT_EQ(0, retransmission_request->refcount.load());
  clock.advance(5 * kSecond);  // time without activity does not count
  EXPECT_EQ(90, sink->life_time());
}

TEST_F(NetworkSink, StatisticsCopies) {
  sink->set_send_packet_rate(321);
  NetSendStats net;
  int limit = 0, rate = 0;
  EXPECT_TRUE(sink->get_send_stats(&net, nullptr, &limit, &rate));
  EXPECT_EQ(321u, net.packet_rate);
  EXPECT_EQ(321, limit);
  EXPECT_EQ(321, rate);

  QoSSettings s;
  EXPECT_TRUE(sink->get_qos_settings(s));
  EXPECT_EQ(100u, s.rtt);
  EXPECT_EQ(300u, s.max_latency);
  EXPECT_EQ(0u, s.jitter);  // the receiver's jitter, none reported yet

  sink->stop();
  s.rtt = 9;
  EXPECT_FALSE(sink->get_qos_settings(s));
  EXPECT_EQ(QoSSettings(), s);
}

TEST_F(NetworkSink, MulticastMessages) {
  soil(*sink->pool());
  EXPECT_TRUE(sink->configure_multicast("239.1.2.3", 0x1234));
  EXPECT_TRUE(sink->multicast());
  auto sends = channel->sends();
  ASSERT_EQ(1u, sends.size());
  EXPECT_EQ(MSG_REQUEST_RESEND, sends[0].kind);
  bytes_t expected = hex("1E 11 4A BF 4E 00 00 00 73 00 00 00");
  const std::string group = "239.1.2.3";
  expected.insert(expected.end(), group.begin(), group.end());
  expected.resize(76, 0);
  expected.push_back(0x12);  // the port big-endian
  expected.push_back(0x34);
  EXPECT_EQ(expected, sends[0].message);

  // While the receiver is on the group, media do not go to it directly.
  auto head = datagram(bytes_t(12, 0));
  EXPECT_FALSE(sink->qos_packet_ready(head.get(), nullptr, false));
  EXPECT_EQ(0, head->refcount.load());

  // The receiver did not join: media go to it directly again, and the answer is activity.
  clock.advance(10 * kSecond);
  auto answer = recording_channel::incoming(session_message(V2_CONFIG_MULTICAST, le32(1)));
  channel->deliver_reply(answer.get());
  EXPECT_EQ(0, answer->refcount.load());
  EXPECT_FALSE(sink->multicast());
  EXPECT_EQ(10, sink->life_time());

  EXPECT_TRUE(sink->configure_multicast(std::string(80, 'g'), 1));
  EXPECT_TRUE(sink->stop_multicast());
  EXPECT_FALSE(sink->multicast());
  sends = channel->sends();
  ASSERT_EQ(3u, sends.size());
  EXPECT_EQ(bytes_t(63, 'g'),
            bytes_t(sends[1].message.begin() + 12, sends[1].message.begin() + 75));
  EXPECT_EQ(0, sends[1].message[75]);
  EXPECT_EQ(hex("1E 11 4A BF 0C 00 00 00 76 00 00 00"), sends[2].message);
}

TEST_F(NetworkSink, LiveSendsFollowTheSourceToken) {
  // A pool buffer: the sender keeps what it sends for retransmission.
  CBuffer* packet = sink->get_qos_buffer();
  packet->length = 40;
  EXPECT_TRUE(sink->send_data(packet, 1, 1000, 0, false, false, 8));  // another source
  EXPECT_EQ(1, packet->refcount.load());
  EXPECT_TRUE(channel->sends().empty());

  EXPECT_TRUE(sink->send_data(packet, 1, 1000, 0, false, false, 7));
  EXPECT_EQ(1u, channel->sends().size());

  sink->stop();
  EXPECT_FALSE(sink->send_data(packet, 2, 1000, 0, false, false, 7));
  packet->release();
}

// Answers of the kernel, set by the test.
class scripted_probe : public send_queue_probe {
 public:
  bool send_buffer_size(int, int& size) override {
    ++size_asked;
    if (size_error) errno = EBADF;
    size = buffer;
    return !size_error;
  }
  int queued_bytes(int, int& bytes) override {
    ++queue_asked;
    bytes = queued;
    return queue_result;
  }
  int buffer = 10000;
  bool size_error = false;
  int queued = 0;
  int queue_result = 0;
  int size_asked = 0;
  int queue_asked = 0;
};

// Direct sends over real sockets on 127.0.0.1, with the queue size from the probe.
class DirectSend : public ::testing::Test {
 protected:
  void SetUp() override {
    sender_socket.open(boost::asio::ip::udp::v4());
    sender_socket.bind(net_test::loopback(0));
    const auto target = receiver.endpoint();
    session.channel->setEndpoint(target.address().to_v4(), target.port());
    session.channel->socket =
        native_socket::duplicate(sender_socket.native_handle(), datagram_batch::probe());
    session.sink->set_send_queue_probe(probe);
    ASSERT_TRUE(session.sink->open(session.channel));
  }

  bool send() { return session.sink->send_direct(packet.get()); }

  fake_clock clock{SinkTest::kStart};
  sink_session session{false};
  boost::asio::ip::udp::socket sender_socket{session.io};
  net_test::client receiver;
  std::shared_ptr<scripted_probe> probe = std::make_shared<scripted_probe>();
  std::unique_ptr<CBuffer> packet = datagram(hex("80 61 01 00 AA BB CC DD 44 33 22 11 47 00"));
};

TEST_F(DirectSend, PacketGoesOutUnchanged) {
  ASSERT_TRUE(send());
  const auto got = receiver.receive();
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(valid_bytes(packet.get()), *got);
  EXPECT_EQ(1, packet->refcount.load()) << "the packet stays the caller's";
}

TEST_F(DirectSend, AFifthOfTheSendBufferMayWait) {
  log_capture log;
  probe->queued = 2000;
  EXPECT_TRUE(send());
  probe->queued = 2001;
  EXPECT_FALSE(send());
  EXPECT_FALSE(send());
  probe->queued = 1;
  EXPECT_TRUE(send());
  probe->queued = 0;
  EXPECT_TRUE(send());
  EXPECT_TRUE(send());

  EXPECT_EQ(
      (std::vector<std::string>{
          "[W] network_sink::direct_async_send - q=2001 send_buff_size=10000",
          "[W] network_sink::direct_async_send - all good now",
          "[W] network_sink::direct_async_send - refused 2 packets while the queue was full",
      }),
      log.lines());
  EXPECT_EQ(1, probe->size_asked);
}

TEST_F(DirectSend, AnUnreadableSendBufferEndsTheQueueTest) {
  log_capture log(4);
  probe->size_error = true;
  EXPECT_TRUE(send());
  EXPECT_TRUE(send());
  EXPECT_EQ(1, probe->size_asked);
  EXPECT_EQ(0, probe->queue_asked);
  EXPECT_EQ(1u, log.count("[E] network_sink::direct_async_send - failed detecting SO_SNDBUF; e=" +
                          std::to_string(EBADF)));
}

TEST_F(DirectSend, AFailingQueueTestIsLoggedOncePerRun) {
  log_capture log(4);
  probe->queue_result = -1;
  EXPECT_TRUE(send());
  EXPECT_TRUE(send());
  probe->queue_result = 0;
  EXPECT_TRUE(send());
  probe->queue_result = -1;
  EXPECT_TRUE(send());
  EXPECT_EQ(2u, log.count("[E] network_sink::direct_async_send - ctrlerror=-1"));
}

// Within a batch the kernel's queue is asked once, at the first packet, and the batch goes
// whole while it holds no more than a fifth of the send buffer (2,000 bytes here): its own
// packets are not in the kernel yet and do not count. A batch that fills up leaves at once
// and the kernel is asked again for the next packets. Nothing leaves before end_batch.
TEST_F(DirectSend, ABatchGoesWholeWhileTheKernelsQueueIsWithinAFifth) {
  log_capture log;
  datagram_batch batch;
  const auto batch_of = [&](unsigned packets) {
    session.sink->begin_batch(batch);
    unsigned taken = 0;
    for (unsigned i = 0; i < packets; ++i) taken += send() ? 1 : 0;
    if (packets <= datagram_batch::kCapacity) {
      EXPECT_FALSE(receiver.receive(std::chrono::milliseconds(0)))
          << "nothing leaves before the end";
    }
    session.sink->end_batch();
    return taken;
  };
  const auto arrived = [&] {
    unsigned got = 0;
    while (const auto datagram = receiver.receive(std::chrono::milliseconds(50))) {
      EXPECT_EQ(valid_bytes(packet.get()), *datagram);
      ++got;
    }
    return got;
  };

  probe->queued = 2000;
  EXPECT_EQ(20u, batch_of(20));
  EXPECT_EQ(1, probe->queue_asked);
  EXPECT_EQ(20u, arrived());
  EXPECT_TRUE(log.lines().empty());

  probe->queued = 2001;
  EXPECT_EQ(0u, batch_of(20));
  EXPECT_EQ(2, probe->queue_asked);
  EXPECT_EQ(0u, arrived());

  probe->queued = 0;
  EXPECT_EQ(datagram_batch::kCapacity + 1, batch_of(datagram_batch::kCapacity + 1));
  EXPECT_EQ(4, probe->queue_asked) << "once at the first packet, once after the full batch left";
  EXPECT_EQ(datagram_batch::kCapacity + 1, arrived());
  EXPECT_TRUE(batch.empty());
  EXPECT_EQ(
      (std::vector<std::string>{
          "[W] network_sink::direct_async_send - q=2001 send_buff_size=10000",
          "[W] network_sink::direct_async_send - all good now",
          "[W] network_sink::direct_async_send - refused 20 packets while the queue was full",
      }),
      log.lines());
}

TEST(DirectSendFailure, AFailingSendIsLoggedOncePerRun) {
  fake_clock clock(SinkTest::kStart);
  sink_session session;  // its channel has no socket to send on
  log_capture log(4);
  auto packet = datagram(bytes_t(20, 0));
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(session.sink->send_direct(packet.get()));
  EXPECT_EQ(1u,
            log.count_starting_with("[E] network_sink::direct_async_send - sendmsg() failed"));
  packet->release();
}

}  // namespace

namespace {

// While a flood pause lasts, the marks in each packet's word at payload byte 2 (big-endian)
// decide: bits 5-4 = 2 mark a run, bits 1-0 = 1 open it (bit 2: whether it passes), 2
// continue it; unmarked packets pass.
TEST_F(NetworkSink, FloodPauseLetsMarkedRunsThrough) {
  auto flood = datagram(bytes_t(24, 0));
  sink->on_send_failed(flood.get(), SendRecvHandler::SR_FLOOD);
  struct row {
    const char* name;
    uint32_t word;
    bool passes;
  };
  // clang-format off
  const row rows[] = {
      {"unmarked", 0x00000013, true},       {"run opened, passing", 0x00000025, true},
      {"run continued", 0x00000022, true},  {"run opened, held", 0x00000021, false},
      {"held run continued", 0x00000022, false}, {"other mark", 0x00000023, false},
  };
  // clang-format on
  for (const row& r : rows) {
    auto head = datagram(bytes_t(12, 0));
    bytes_t body{0xEE,
                 0xEE,
                 static_cast<uint8_t>(r.word >> 24),
                 static_cast<uint8_t>(r.word >> 16),
                 static_cast<uint8_t>(r.word >> 8),
                 static_cast<uint8_t>(r.word),
                 0xEE};
    auto payload = datagram(body);
    const size_t before = channel->sends().size();
    EXPECT_EQ(r.passes, sink->qos_packet_ready(head.get(), payload.get(), false)) << r.name;
    EXPECT_EQ(before + (r.passes ? 1 : 0), channel->sends().size()) << r.name;
    EXPECT_EQ(0, head->refcount.load()) << r.name;
    EXPECT_EQ(0, payload->refcount.load()) << r.name;
  }

  log_capture log(2);
  // A pool buffer: the sender keeps the packet for retransmission beyond this test's scope.
  CBuffer* packet = sink->get_qos_buffer();
  packet->length = 40;
  sink->send_data(packet, 1, 0, 0, true, false, 7);
  EXPECT_FALSE(sink->flood_paused());
  EXPECT_TRUE(log.contains("[I] network_sink::send_data - flood resuming"));
  packet->release();
}

}  // namespace
