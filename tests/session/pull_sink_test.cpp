// The pull sink: the source description and the re-pull it sends, and the end of the session
// when the receiver answers the re-pull.

#include <gtest/gtest.h>

#include "session/pull_sink.h"
#include "sink_fixture.h"
#include "support/log_capture.h"

namespace {

// Members are destroyed in reverse order, so the sink's pointer goes before the channel, handler
// and io_context it was built on. The clock comes first because starting a sink reads it.
class PullSink : public ::testing::Test {
 protected:
  // Stopping cancels the sink's check timer, but the cancelled handler still holds the sink until
  // it runs. Nobody runs this io_context, so poll has to run it here.
  void TearDown() override {
    sink->stop();
    io.restart();
    io.poll();
  }

  // A failed ASSERT in this helper returns from the helper alone; the calling test carries on with
  // a sink that did not start.
  void start() {
    QoSSettings qos;
    qos.max_latency = 3000;
    ASSERT_TRUE(sink->start(0x11223344, qos, true, channel));
  }

  fake_clock clock{SinkTest::kStart};
  boost::asio::io_context io;
  recording_sink_handler handler;
  std::shared_ptr<recording_channel> channel = std::make_shared<recording_channel>();
  std::shared_ptr<pull_sink> sink = std::make_shared<pull_sink>(
      &handler, io, node_guid("node-3"), stream_guid("live-1"), session_guid("session-3"));
};

TEST_F(PullSink, StartsRunningWithItsChannelAndSender) {
  start();
  EXPECT_EQ(sink->state(), data_sink::kRunning);
  EXPECT_TRUE(sink->is_server());
  EXPECT_EQ(channel->getSSRC(), 0x11223344u);
  EXPECT_EQ(channel->starts.load(), 1);
  QoSSettings qos;
  EXPECT_TRUE(sink->get_qos_settings(qos));
  EXPECT_EQ(qos.max_latency, 3000u);
}

TEST_F(PullSink, SourceInfoBeforeTheSenderExistsSendsNothing) {
  log_capture log(4);
  SourceInfo info;
  EXPECT_FALSE(sink->set_source_info(&info, 0));
  EXPECT_TRUE(channel->sends().empty());
  EXPECT_EQ(log.lines(),
            std::vector<std::string>{"[E] pull_sink::set_source_info - qos not initialized"});
}

TEST_F(PullSink, SourceInfoCarriesTheRateCodeAsTheSourceGaveIt) {
  start();
  SourceInfo info;
  info.stream_id = "live-1";
  // Code 0 separates the two uses of the rate: the log shows the working limit it maps to, 1024,
  // while the message must still carry the 0.
  info.packet_rate_code = 0;
  info.file_size = 99;
  log_capture log(2);
  ASSERT_TRUE(sink->set_source_info(&info, 5));
  EXPECT_TRUE(log.contains("[I] pull_sink::set_source_info - source_ready, mpr=1024"));
  const auto sends = channel->sends();
  ASSERT_EQ(sends.size(), 1u);
  EXPECT_EQ(sends[0].kind, MSG_REQUEST_RESEND);
  // 1253 is the 12-byte message header, one byte that is 1 when a description follows, and the
  // 1240-byte description. The header's length word E5 04 is the same number, 0x04E5.
  ASSERT_EQ(sends[0].message.size(), 1253u);
  EXPECT_EQ(bytes_t(sends[0].message.begin(), sends[0].message.begin() + 13),
            hex("1E 11 4A BF E5 04 00 00 6A 00 00 00 01"));
  const SourceInfo sent = SourceInfo::read(sends[0].message.data() + 13);
  EXPECT_EQ(sent.packet_rate_code, 0);
  EXPECT_EQ(sent.file_size, 99u);
  EXPECT_EQ(sent.stream_id, "live-1");
}

TEST_F(PullSink, NoSourceInfoSendsAnEmptyDescription) {
  start();
  ASSERT_TRUE(sink->set_source_info(nullptr, 0));
  const auto sends = channel->sends();
  ASSERT_EQ(sends.size(), 1u);
  bytes_t expected = hex("1E 11 4A BF E5 04 00 00 6A 00 00 00 00");
  // The message keeps its full length without a description: byte 12 is 0 and so is the rest.
  expected.resize(1253, 0);
  EXPECT_EQ(sends[0].message, expected);
}

TEST_F(PullSink, RepullNamesAtMostSixtyThreeCharacters) {
  start();
  ASSERT_TRUE(sink->set_server(std::string(100, 's')));
  const auto sends = channel->sends();
  ASSERT_EQ(sends.size(), 1u);
  EXPECT_EQ(sends[0].kind, MSG_REQUEST_RESEND);
  // The length 0x4C is 76: the 12-byte header plus a 64-byte name field, which holds 63 characters
  // and the closing NUL.
  bytes_t expected = hex("1E 11 4A BF 4C 00 00 00 6E 00 00 00");
  expected.insert(expected.end(), 63, 's');
  expected.push_back(0);
  EXPECT_EQ(sends[0].message, expected);
}

TEST_F(PullSink, TheAnswerToARepullEndsTheSessionWhateverItsResult) {
  start();
  // The result is a nonzero one, so the test shows that a refusal ends the session too.
  bytes_t answer = session_message(V2_REPULL_SOURCE, le32(4));
  auto in = recording_channel::incoming(answer);
  channel->deliver_reply(in.get());
  EXPECT_EQ(0, in->refcount.load());
  EXPECT_EQ(handler.fatal_errors.load(), 1);
  EXPECT_EQ(sink->stop_reason(), pull_sink::kReasonRepulled);
  EXPECT_EQ(sink->state(), data_sink::kIdle);
}

TEST_F(PullSink, OtherAnswersGoToTheNetworkSink) {
  start();
  log_capture log(1);
  // Any id but the re-pull's shows the other path: the base class logs the answer and the session
  // lives on.
  auto in = recording_channel::incoming(session_message(V2_SOURCE_INFO, le32(0)));
  channel->deliver_reply(in.get());
  EXPECT_EQ(handler.fatal_errors.load(), 0);
  EXPECT_TRUE(log.contains("[D] network_sink::on_qirx_reply V2_SOURCE_INFO id = node-3"));
}

}  // namespace
