#include <gtest/gtest.h>

#include "qos/ProgressiveQoSSend.h"
#include "support/log_capture.h"
#include "support/qos_test_support.h"

namespace {

// The statistics and the send path of the sender base, seen through the progressive sender,
// which keeps them as they are.
class SenderBase : public ::testing::Test {
 protected:
  // Sends one packet of a 12-byte head and an optional payload through the base's Send.
  bool send(uint32_t payload_length = 1316) {
    auto head = packet(12);
    auto payload = payload_length ? packet(payload_length) : nullptr;
    const bool sent = sender->Send(head.get(), payload.get(), false);
    buffers.push_back(std::move(head));
    if (payload) buffers.push_back(std::move(payload));
    return sent;
  }

  NetSendStats stats(bool expect_recomputed) {
    NetSendStats s;
    EXPECT_EQ(sender->GetNetStats(&s), expect_recomputed);
    return s;
  }

  fake_clock clock{real_time_us()};
  boost::asio::io_context io;
  recording_sink sink;
  std::shared_ptr<ProgressiveQoSSend> sender = std::make_shared<ProgressiveQoSSend>(io, &sink);
  std::vector<std::unique_ptr<CBuffer>> buffers;
};

TEST_F(SenderBase, NoIntervalBeforeTheFirstPacket) {
  EXPECT_EQ(stats(false), NetSendStats());
  clock.advance(ms(5000));
  EXPECT_EQ(stats(false), NetSendStats());
}

TEST_F(SenderBase, RatesAreRecomputedOnlyAfterAWholeSecond) {
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(send());  // 10 x (12 + 1316 + 28) bytes

  clock.advance(ms(999));
  NetSendStats s = stats(false);
  EXPECT_EQ(s.packets, 10u);
  EXPECT_EQ(s.bitrate, 0u);
  EXPECT_EQ(s.packet_rate, 0u);
  EXPECT_EQ(s.kbytes, 13u) << "the counts are current; only the rates wait";

  clock.advance(ms(1));
  s = stats(true);
  EXPECT_EQ(s.packets, 10u);
  EXPECT_EQ(s.bitrate, 10u * 1356 * 8);
  EXPECT_EQ(s.packet_rate, 10u);
  EXPECT_EQ(s.kbytes, 13u);

  // The next interval starts where this one ended: 999 ms later the old rates stand.
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(send());
  clock.advance(ms(999));
  s = stats(false);
  EXPECT_EQ(s.packets, 15u);
  EXPECT_EQ(s.bitrate, 10u * 1356 * 8);
  EXPECT_EQ(s.packet_rate, 10u);

  clock.advance(ms(1001));  // 2000 ms since the last recomputation
  s = stats(true);
  EXPECT_EQ(s.bitrate, 5u * 1356 * 8 / 2);
  EXPECT_EQ(s.packet_rate, 2u);  // 5 packets in 2 s, truncated
  EXPECT_EQ(s.kbytes, 15u * 1356 / 1000);
}

// The statistics interval runs on the monotonic clock: setting the system time an hour
// forward or back in the middle of it leaves the rates those of the second that passed.
TEST_F(SenderBase, SettingTheSystemTimeLeavesTheRatesAlone) {
  ASSERT_TRUE(send());
  clock.advance(ms(1000));
  stats(true);  // the interval begins
  for (const int64_t step : {fake_clock::kHourUs, -fake_clock::kHourUs}) {
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(send());
    clock.step_utc(step);
    clock.advance(ms(1000));
    const NetSendStats s = stats(true);
    EXPECT_EQ(s.packet_rate, 10u) << step;
    EXPECT_EQ(s.bitrate, 10u * 1356 * 8) << step;
  }
}

TEST_F(SenderBase, EveryPacketCountsTwentyEightBytesOfIpAndUdpHeaders) {
  ASSERT_TRUE(send(0));  // a 12-byte head alone
  clock.advance(ms(1000));
  EXPECT_EQ(stats(true).bitrate, (12u + 28) * 8);
}

TEST_F(SenderBase, TickCountWrapStillMeasuresTheInterval) {
  // 400 ms before the 32-bit millisecond count wraps.
  clock.set(ms(0x100000000LL - 400));
  ASSERT_EQ(Utils::TimeUtils::getTickCount(), 0xFFFFFFFFu - 399);
  ASSERT_TRUE(send());
  clock.advance(ms(999));
  stats(false);
  clock.advance(ms(1));
  EXPECT_EQ(stats(true).packet_rate, 1u);
}

TEST_F(SenderBase, StartRestartsTheByteCountButNotThePacketCount) {
  sender->start(100);
  for (int i = 0; i < 1000; ++i) ASSERT_TRUE(send());
  clock.advance(ms(1000));
  NetSendStats s = stats(true);
  EXPECT_EQ(s.kbytes, 1356u);
  EXPECT_EQ(s.bitrate, 1000u * 1356 * 8);

  sender->start(100);
  ASSERT_TRUE(send());
  clock.advance(ms(1000));
  s = stats(true);
  EXPECT_EQ(s.packets, 1001u);
  EXPECT_EQ(s.kbytes, 1u);
  // The byte count went back below the snapshot: a restart, not a rate of gigabits.
  EXPECT_EQ(s.bitrate, 0u);
  EXPECT_EQ(s.packet_rate, 1u);
}

TEST_F(SenderBase, ClearStatsZeroesTheRecordAndTheNextPacketBeginsAnInterval) {
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(send());
  clock.advance(ms(1000));
  stats(true);
  ASSERT_TRUE(sender->ClearStats());
  NetSendStats cleared;
  cleared.kbytes = 4 * 1356 / 1000;  // the byte count runs from the last start
  EXPECT_EQ(stats(false), cleared);

  clock.advance(ms(5000));
  ASSERT_TRUE(send());
  clock.advance(ms(999));
  stats(false);  // the interval began with that packet, not 5 s ago
  clock.advance(ms(1));
  EXPECT_EQ(stats(true).packet_rate, 1u);
}

TEST_F(SenderBase, SendAfterStopReleasesBothBuffersAndCountsNothing) {
  ASSERT_TRUE(send());
  sender->stop();
  log_capture log;
  auto head = packet(12);
  auto payload = packet(100);
  EXPECT_TRUE(sender->Send(head.get(), payload.get(), false));
  EXPECT_EQ(head->refcount, 0);
  EXPECT_EQ(payload->refcount, 0);
  auto alone = packet(12);
  EXPECT_TRUE(sender->Send(alone.get(), nullptr, false));
  EXPECT_EQ(alone->refcount, 0);
  EXPECT_EQ(log.count("[D] QoSSendInterface::Send - m_handler == NULL"), 2u);
  EXPECT_EQ(sink.packets.size(), 1u);
  EXPECT_EQ(stats(false).packets, 1u);
}

TEST_F(SenderBase, RefusedPacketStaysWithTheSinkAndIsNotCounted) {
  sink.accept = false;
  sink.keep = true;
  log_capture log;
  auto head = packet(12);
  EXPECT_FALSE(sender->Send(head.get(), nullptr, false));
  EXPECT_EQ(head->refcount, 1);  // the sink's now; the sender released nothing
  EXPECT_EQ(log.lines(),
            std::vector<std::string>{
                "[D] QoSSendInterface::Send - m_handler->qos_packet_ready() failed"});
  EXPECT_EQ(stats(false).packets, 0u);
  sink.release_kept();
}

TEST_F(SenderBase, FailedRetransmissionIsLoggedAtDebugLevel) {
  sink.accept = false;
  log_capture log;
  auto data = packet(1328);
  data->add_ref();  // the store's hand-over
  EXPECT_FALSE(sender->QoSSendInterface::arq_retransmit(data.get(), nullptr));
  EXPECT_TRUE(log.contains("[D] QoSSendInterface::arq_retransmit failed"));
  EXPECT_TRUE(sink.packets.at(0).retransmission);
}

TEST_F(SenderBase, SettingsAreCopiedWhole) {
  QoSSettings s;
  s.max_latency = 8000;
  s.rtt = 80;
  s.jitter = 5;
  s.extra = 1;
  ASSERT_TRUE(sender->configure_qos(s));
  QoSSettings out;
  ASSERT_TRUE(sender->query_qos(out));
  EXPECT_EQ(out, s);
  s.rtt = 40;
  ASSERT_TRUE(sender->update_qos(s));
  ASSERT_TRUE(sender->query_qos(out));
  EXPECT_EQ(out, s);
  EXPECT_FALSE(sender->update_received_bitrate(1000));
}

}  // namespace
