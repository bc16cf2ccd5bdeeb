/*
 * Tests the sending side of a progressive download session, with a recording sink and a recording
 * data provider in place of the network and the store. Requests enter through queueBuffer, are
 * checked by a responder that start creates, and their numbers go on to the provider, while
 * outgoing packets pass through FastPut or arq_retransmit to the sink. Reference counts are
 * checked along the way, because each path has its own rule about who releases a buffer. Log lines
 * show when the responder is made, kept or replaced.
 */
#include <gtest/gtest.h>

#include "qos/ProgressiveQoSSend.h"
#include "support/log_capture.h"
#include "support/qos_test_support.h"

namespace {

// Fixture with a configured sender that has not been started. Tests call start themselves, since
// requests are ignored until then.
class ProgressiveSender : public ::testing::Test {
 protected:
  ProgressiveSender() {
    QoSSettings s;
    s.max_latency = 8000;
    s.rtt = 80;
    sender->SetSSRC(0x11223344);
    sender->configure_qos(s);
    sender->set_old_data_provider(&provider);
  }

  // Hands a datagram to the sender as the sink does, and checks that it was released.
  bool request(const bytes_t& bytes) {
    auto buffer = datagram(bytes);
    const bool taken = sender->queueBuffer(buffer.get());
    // The local handle still allows the count to be read after the release. The check holds for
    // refused and malformed datagrams as well.
    EXPECT_EQ(buffer->refcount, 0) << "the sender releases every datagram";
    return taken;
  }

  // Reads the one statistic that these sessions fill in and checks in passing that the others are
  // zero. It also works without a responder, before start or after stop.
  uint32_t max_burst() {
    ArqSendStats s;
    // Starts at 99 so that the 0 checked below must have been written by the call.
    unsigned int second = 99;
    EXPECT_TRUE(sender->GetArqStats(&s, &second));
    EXPECT_EQ(second, 0u);
    EXPECT_EQ(s.retransmitted, 0u);
    EXPECT_EQ(s.missing, 0u);
    EXPECT_EQ(s.reserved, 0u);
    EXPECT_EQ(s.expired, 0u);
    return s.max_burst;
  }

  // The sender is given the io context and pointers to the sink and provider, so these three must
  // stay declared above it: members are destroyed in reverse order.
  boost::asio::io_context io;
  recording_sink sink;
  recording_provider provider;
  std::shared_ptr<ProgressiveQoSSend> sender = std::make_shared<ProgressiveQoSSend>(io, &sink);
};

// One datagram with the numbers the provider should be asked for and the exact log lines expected.
struct request_case {
  const char* name;
  bytes_t bytes;
  std::vector<unsigned long> handed_on;
  std::vector<std::string> lines;
};

// Test names and failure messages show the case's name, not its bytes.
void PrintTo(const request_case& c, std::ostream* os) { *os << c.name; }

// Adds the parameter to the plain fixture, so the table and the single tests share one setup.
class ProgressiveRequests : public ProgressiveSender,
                            public ::testing::WithParamInterface<request_case> {};

TEST_P(ProgressiveRequests, AreCheckedBeforeAnyNumberIsHandedOn) {
  const request_case& c = GetParam();
  // Comes before the log capture, so that the line the responder writes when it is made does not
  // appear among those compared.
  sender->start(100);
  log_capture log(3);
  // True even for malformed requests: the return value says that the payload type was right, not
  // that the content was usable.
  EXPECT_TRUE(request(c.bytes));
  EXPECT_EQ(provider.asked, c.handed_on);
  EXPECT_EQ(log.lines(), c.lines);
}

// The logged length is what remains after the 12-byte header: 15 bytes give 3 and 11 bytes give
// -1. A count of 4 in 28 bytes is refused as a whole, so not even the three numbers present are
// handed on. D8 is 58 with the top bit set, the marker, which is masked off before the type is
// compared.
INSTANTIATE_TEST_SUITE_P(
    Table, ProgressiveRequests,
    // clang-format off
    ::testing::Values(
        request_case{"fifteen_bytes",
                     hex("80 58 00 00 00 00 00 00 44 33 22 11  03 00 00"),
                     {},
                     {"[W] ProgressiveArqSend: bad ARQ packet length: 3"}},
        request_case{"sixteen_bytes_count0",
                     hex("80 58 00 00 00 00 00 00 44 33 22 11  00 00 00 00"), {}, {}},
        request_case{"twentyeight_bytes_count3",
                     hex("80 58 00 00 00 00 00 00 44 33 22 11  03 00 00 00"
                         "  0A 00 00 00  0B 00 00 00  00 00 00 01"),
                     {10, 11, 0x01000000},
                     {}},
        request_case{"twentyeight_bytes_count4",
                     hex("80 58 00 00 00 00 00 00 44 33 22 11  04 00 00 00"
                         "  0A 00 00 00  0B 00 00 00  0C 00 00 00"),
                     {},
                     {"[W] ProgressiveArqSend: bad ARQ request. num requests=4"}},
        request_case{"count_that_would_wrap",
                     hex("80 58 00 00 00 00 00 00 44 33 22 11  FF FF 00 00"),
                     {},
                     {"[W] ProgressiveArqSend: bad ARQ request. num requests=65535"}},
        request_case{"shorter_than_the_header", hex("80 58 00 00 00 00 00 00 44 33 22"), {},
                     {"[W] ProgressiveArqSend: bad ARQ packet length: -1"}},
        request_case{"one_byte", hex("80"), {},
                     {"[W] ProgressiveArqSend: bad ARQ packet length: -11"}},
        request_case{"marker_bit_ignored",
                     hex("80 D8 00 00 00 00 00 00 44 33 22 11  01 00 00 00  05 00 00 00"),
                     {5},
                     {}},
        request_case{"duplicates_handed_on_twice",
                     hex("80 58 00 00 00 00 00 00 44 33 22 11  02 00 00 00"
                         "  07 00 00 00  07 00 00 00"),
                     {7, 7},
                     {}}),
    // clang-format on
    [](const ::testing::TestParamInfo<request_case>& info) { return info.param.name; });

// A wrong type is the case in which queueBuffer returns false, yet the datagram is still released.
// The type is logged in hex, so the byte 60 appears as PT=60 and not as 96.
TEST_F(ProgressiveSender, OtherPayloadTypesAreRefused) {
  sender->start(100);
  log_capture log;
  EXPECT_FALSE(request(hex("80 60 00 00 00 00 00 00 44 33 22 11  01 00 00 00  05 00 00 00")));
  EXPECT_TRUE(provider.asked.empty());
  EXPECT_EQ(log.lines(),
            std::vector<std::string>{
                "[E] ProgressiveQoSSend::queueBuffer() - incorrect payload type received PT=60"});
}

TEST_F(ProgressiveSender, NumbersGoOnInOrderAndRunsMakeTheBurst) {
  sender->start(100);
  EXPECT_TRUE(request(arq_request({10, 11, 12, 40})));
  EXPECT_EQ(provider.asked, (std::vector<unsigned long>{10, 11, 12, 40}));
  // 11 and 12 continue 10 and make 2; 40 breaks the run.
  EXPECT_EQ(max_burst(), 2u);
  // The expected number carries over: 41 continues 40, and 41, 42, 43 add a run of 3.
  EXPECT_TRUE(request(arq_request({41, 42, 43})));
  // The figure is the longest run since the last clearing, over all requests, so 3 replaces 2.
  EXPECT_EQ(max_burst(), 3u);
  EXPECT_TRUE(sender->ClearStats());
  EXPECT_EQ(max_burst(), 0u);
}

TEST_F(ProgressiveSender, RequestsBeforeStartAndAfterStopAreReleasedUnread) {
  log_capture log;
  EXPECT_TRUE(request(arq_request({1, 2})));
  sender->start(100);
  sender->stop();
  // Drops the lines written by start and stop, so that the check for an empty log covers the two
  // requests alone.
  log.clear();
  EXPECT_TRUE(request(arq_request({1, 2})));
  // Too short to be valid. With a responder this would log a bad length, so the silent log shows
  // that the content was not looked at.
  EXPECT_TRUE(request(hex("80 58 00")));
  EXPECT_TRUE(provider.asked.empty());
  EXPECT_TRUE(log.lines().empty());
  EXPECT_EQ(max_burst(), 0u);
}

// The responder holds the expected number and the statistics, so replacing it loses both. The test
// tells the cases apart by counting constructor lines and by the runs that follow.
TEST_F(ProgressiveSender, ResponderIsReplacedOnlyWhenThePacketRateChanges) {
  log_capture log;
  sender->start(100);
  EXPECT_EQ(log.count("[D] ProgressiveArqSend::ProgressiveArqSend()"), 1u);
  EXPECT_TRUE(request(arq_request({0, 1, 2})));
  // A fresh responder expects 0, so 0 itself counts as a continuation and 0, 1, 2 make 3.
  EXPECT_EQ(max_burst(), 3u);

  // Same rate: the responder stays, with its expected number (3).
  sender->start(100);
  EXPECT_EQ(log.count("[D] ProgressiveArqSend::ProgressiveArqSend()"), 1u);
  EXPECT_TRUE(request(arq_request({3, 4, 5, 6})));
  EXPECT_EQ(max_burst(), 4u);

  // Another rate: a fresh responder, expecting 0 again, takes the next request.
  sender->start(200);
  EXPECT_EQ(log.count("[D] ProgressiveArqSend::ProgressiveArqSend()"), 2u);
  // One destructor line to two constructor lines: the old responder is gone, and its statistics
  // with it.
  EXPECT_EQ(log.count("[D] ProgressiveArqSend::~ProgressiveArqSend()"), 1u);
  EXPECT_EQ(max_burst(), 0u);
  provider.asked.clear();
  EXPECT_TRUE(request(arq_request({0, 9})));  // 0 continues nothing but a fresh start
  EXPECT_EQ(provider.asked, (std::vector<unsigned long>{0, 9}));
  EXPECT_EQ(max_burst(), 1u);
}

// give_late_data passes the number to the provider and returns the buffer it gets back. Without a
// provider it returns null, and 78 does not show up among the numbers asked for.
TEST_F(ProgressiveSender, LateDataGoesToTheProviderWhileThereIsOne) {
  CBuffer answer(12);
  provider.answer = &answer;
  EXPECT_EQ(sender->give_late_data(77), &answer);
  EXPECT_TRUE(sender->set_old_data_provider(nullptr));
  EXPECT_EQ(sender->give_late_data(78), nullptr);
  EXPECT_EQ(provider.asked, std::vector<unsigned long>{77});

  sender->start(100);
  EXPECT_TRUE(request(arq_request({1})));  // dropped: nobody to hand it to
  EXPECT_EQ(provider.asked, std::vector<unsigned long>{77});
}

// The header is written into the packet itself, so the sink gets one buffer and no separate
// payload.
TEST_F(ProgressiveSender, FastPutWritesTheProgressiveHeader) {
  auto buffer = packet(1328);
  ASSERT_TRUE(sender->FastPut(buffer.get(), 0x01ABCDEF, 999, 0xFFFFFFFF, true));
  ASSERT_EQ(sink.packets.size(), 1u);
  const recording_sink::sent& p = sink.packets[0];
  EXPECT_EQ(p.head, buffer.get());
  EXPECT_EQ(p.payload, nullptr);
  EXPECT_FALSE(p.retransmission);
  // Bits 16-23 of the 25-bit number, bit 24 as the marker with type 97, bits 0-15, the time
  // stamp without its top bit, the SSRC.
  EXPECT_EQ(p.head_wire, hex("AB E1 EF CD  FF FF FF 7F  44 33 22 11"));
  EXPECT_EQ(buffer->refcount, 1) << "the sink released the reference FastPut added";

  // Bit 24 is clear here, so the second byte is plain 61, type 97 without the marker. The time
  // stamp 0x12345678 has no top bit to lose and appears whole, low byte first.
  ASSERT_TRUE(sender->FastPut(buffer.get(), 0x00000102, 0, 0x12345678, false));
  EXPECT_EQ(sink.packets[1].head_wire, hex("00 61 02 01  78 56 34 12  44 33 22 11"));
}

// With two buffers the second one is sent, and the head is released without being used. The rest
// of the header was written at the first sending, so only the SSRC is checked.
TEST_F(ProgressiveSender, RetransmitStampsTheSsrcAndDropsTheHead) {
  auto head = packet(12);
  auto data = packet(1328);
  // Differs from the fixture's SSRC, so the bytes checked below must come from the current
  // setting.
  sender->SetSSRC(0xA1B2C3D4);
  ASSERT_TRUE(sender->arq_retransmit(head.get(), data.get()));
  EXPECT_EQ(head->refcount, 0);
  ASSERT_EQ(sink.packets.size(), 1u);
  EXPECT_EQ(sink.packets[0].head, data.get());
  EXPECT_TRUE(sink.packets[0].retransmission);
  // The SSRC takes bytes 8 to 11 of the header, low byte first.
  EXPECT_EQ(bytes_t(sink.packets[0].head_wire.begin() + 8, sink.packets[0].head_wire.end()),
            hex("D4 C3 B2 A1"));
}

// The one-buffer form, as a retransmission store passes a packet that carries its own header
// room: that packet is the one stamped and sent.
TEST_F(ProgressiveSender, RetransmitOfOneBufferSendsThatBuffer) {
  auto data = packet(1328);
  sender->SetSSRC(0xA1B2C3D4);
  // A null second argument makes the first buffer the packet, where the two-buffer form would have
  // released it unsent.
  ASSERT_TRUE(sender->arq_retransmit(data.get(), nullptr));
  ASSERT_EQ(sink.packets.size(), 1u);
  EXPECT_EQ(sink.packets[0].head, data.get());
  EXPECT_EQ(sink.packets[0].payload, nullptr);
  EXPECT_TRUE(sink.packets[0].retransmission);
  EXPECT_EQ(bytes_t(sink.packets[0].head_wire.begin() + 8, sink.packets[0].head_wire.end()),
            hex("D4 C3 B2 A1"));
  EXPECT_EQ(data->refcount, 0) << "the sink took the one reference handed over";
}

TEST_F(ProgressiveSender, SendStatisticsStayZeroInDownloadSessions) {
  fake_clock clock{real_time_us()};
  sender->start(100);
  EXPECT_TRUE(request(arq_request({1, 2, 3})));
  // Moves time on by five seconds, so that figures gathered over a period would have had time to
  // appear.
  clock.advance(ms(5000));
  NetSendStats s;
  EXPECT_FALSE(sender->GetNetStats(&s));
  // Compares with a default object: the failed call must not leave partial figures behind.
  EXPECT_EQ(s, NetSendStats());
}

// The inner block destroys the sender while the log, the io context and the sink are still alive.
// The responder's end is logged before the sender's, because the sender's destructor takes it down
// before writing its own line.
TEST(ProgressiveSenderLife, LogsItsMakingAndEnd) {
  log_capture log;
  boost::asio::io_context io;
  recording_sink sink;
  {
    auto sender = std::make_shared<ProgressiveQoSSend>(io, &sink);
    sender->start(10);
  }
  EXPECT_EQ(log.lines(), (std::vector<std::string>{
                             "[D] ProgressiveQoSSend::ProgressiveQoSSend()",
                             "[D] ProgressiveArqSend::ProgressiveArqSend()",
                             "[D] ProgressiveArqSend::~ProgressiveArqSend()",
                             "[D] ProgressiveQoSSend::~ProgressiveQoSSend()",
                         }));
}

}  // namespace
