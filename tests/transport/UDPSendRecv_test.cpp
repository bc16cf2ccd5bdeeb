#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include <boost/asio/error.hpp>
#include <boost/asio/executor_work_guard.hpp>

#include "support/log_capture.h"
#include "transport/ReplyGate.h"
#include "channel_fixture.h"

using namespace std::chrono_literals;

namespace {

// Fields of a recorded datagram whose header the channel turned into host order.
struct host_header {
  explicit host_header(bytes b) : data(std::move(b)) {
    RtpHeader h(data.data());
    payload_type = h.payload_type();
    kind = h.msg_type();
    seq = h.msg_seq();
    ssrc = h.ssrc();
  }
  bytes data;
  uint8_t payload_type;
  uint16_t kind;
  uint32_t seq;
  uint32_t ssrc;
};

}  // namespace

TEST_F(ChannelTest, MessagesLeaveNumberedWithTheirHeaderInWireOrder) {
  start();
  struct row {
    bool reliable, resend;
    uint32_t ssrc;
    bytes payload, wire;
  };
  // clang-format off
  const row rows[] = {
      {true, true, kSsrc, {0xAA, 0xBB},
       {0x80, 0x60, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x44, 0x33, 0x22, 0x11, 0xAA, 0xBB}},
      {true, false, kSsrc, {0xCC},
       {0x80, 0x60, 0x02, 0x00, 0x02, 0x00, 0x00, 0x00, 0x44, 0x33, 0x22, 0x11, 0xCC}},
      {false, false, kSsrc, {},
       {0x80, 0x60, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x44, 0x33, 0x22, 0x11}},
      {false, true, 0, {},
       {0x80, 0x60, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
      {false, false, 0, {0x01},
       {0x80, 0x60, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01}},
  };
  // clang-format on
  for (const row& r : rows) {
    channel->setSSRC(r.ssrc);
    EXPECT_TRUE(
        channel->send_qirx_message(message(r.payload), r.reliable, false, r.resend, !r.reliable));
    EXPECT_EQ(r.wire, last_sent());
  }
  auto sent = net->sent();
  ASSERT_EQ(5u, sent.size());
  EXPECT_EQ(remote, sent[0].remote);
  EXPECT_EQ(2u, sent[0].socket_index);
}

TEST_F(ChannelTest, SendMessageConvertsAnyHeaderAndAppendsThePayload) {
  start();
  CBuffer* head = make_buffer(*pool, bytes(12));
  head->begin()[0] = 0x80;
  head->begin()[1] = RTP_PT_ARQ;
  RtpHeader(head).set_msg_type(0x0102);
  RtpHeader(head).set_msg_seq(0x03040506);
  RtpHeader(head).set_ssrc(0x0708090A);
  CBuffer* payload = make_buffer(*pool, {0xDE, 0xAD});

  EXPECT_TRUE(channel->send_message(head, payload, false, false));
  EXPECT_EQ(
      (bytes{0x80, 0x58, 0x02, 0x01, 0x06, 0x05, 0x04, 0x03, 0x0A, 0x09, 0x08, 0x07, 0xDE, 0xAD}),
      last_sent());
}

TEST_F(ChannelTest, NumberingStartsAtOneOnEveryStartAndARenumberedMessageReplacesTheOld) {
  start();
  CBuffer* first = message({0x01});
  channel->send_qirx_message(first, true, false, true, false);
  EXPECT_EQ(1, first->refcount.load());  // kept
  channel->stop();
  EXPECT_EQ(0, first->refcount.load());  // let go by the stop (the pool may hand it out again)
  channel->start(handler);
  channel->send_qirx_message(message({0x02}), true, false, true, false);

  EXPECT_EQ((bytes{0x80, 0x60, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x44, 0x33, 0x22, 0x11, 0x02}),
            last_sent());
  net->clear();
  tick();
  EXPECT_EQ(1u, net->count());  // only the new one is kept
}

TEST_F(ChannelTest, UnansweredRequestIsResentEveryTickForThreeSecondsThenReportedOnce) {
  fake_clock clock;
  start();
  channel->send_qirx_message(message({0x5A}), true, false, true, false);
  const bytes first = last_sent();

  for (int i = 1; i <= 30; ++i) {
    clock.advance_ms(100);
    tick();
    ASSERT_EQ(static_cast<size_t>(i + 1), net->count());
    EXPECT_EQ(first, last_sent());
  }
  EXPECT_TRUE(handler->failed().empty());

  clock.advance_ms(100);  // 3.1 s old: reported, not sent again
  tick();
  EXPECT_EQ(31u, net->count());
  auto failed = handler->failed();
  ASSERT_EQ(1u, failed.size());
  EXPECT_EQ(first, failed[0].first);
  EXPECT_EQ(SendRecvHandler::SR_NO_REPLY, failed[0].second);

  for (int i = 0; i < 3; ++i) {
    clock.advance_ms(100);
    tick();
  }
  EXPECT_EQ(31u, net->count());
  EXPECT_EQ(1u, handler->failed().size());
}

// Setting the system time moves none of the kept messages' times: an hour back made an
// unanswered message go out at every tick for an hour and never be reported, an hour
// forward reported it at once.
TEST_F(ChannelTest, SettingTheSystemTimeChangesNothingAboutTheRepeats) {
  fake_clock clock;
  start();
  size_t reported = 0;
  for (const int64_t step : {-fake_clock::kHourUs, fake_clock::kHourUs}) {
    net->clear();
    channel->send_qirx_message(message({0x5A}), true, false, true, false);
    clock.step_utc(step);
    for (int i = 1; i <= 30; ++i) {
      clock.advance_ms(100);
      tick();
    }
    EXPECT_EQ(31u, net->count()) << step;
    EXPECT_EQ(reported, handler->failed().size()) << step;
    clock.advance_ms(100);
    tick();
    EXPECT_EQ(31u, net->count()) << step;
    EXPECT_EQ(++reported, handler->failed().size()) << step;
  }
}

TEST_F(ChannelTest, TheTimerTicksEveryHundredMilliseconds) {
  fake_clock clock;
  auto work = boost::asio::make_work_guard(io);
  std::thread runner([this] { io.run(); });
  const auto began = std::chrono::steady_clock::now();  // before start arms the first tick
  start();
  channel->send_qirx_message(message({}), true, false, true, false);

  EXPECT_TRUE(net->wait_count(4, 5s));  // three ticks
  EXPECT_GE(std::chrono::steady_clock::now() - began, 290ms);
  clock.advance_ms(3100);
  EXPECT_TRUE(handler->wait_failed(1, 5s));
  // Reported means no longer kept: a tick now has nothing to send.
  net->clear();
  tick();
  EXPECT_EQ(0u, net->count());

  channel->stop();
  work.reset();
  runner.join();
}

TEST_F(ChannelTest, AnswersMatchKeptMessagesByNumberWhateverTheirKind) {
  fake_clock clock;
  start();
  struct row {
    bool resend;
    uint16_t answer_kind;
  };
  const row rows[] = {
      {true, MSG_REPLY_RESEND}, {true, MSG_REPLY}, {false, MSG_REPLY}, {false, MSG_REPLY_RESEND}};
  uint32_t seq = 0;
  for (const row& r : rows) {
    channel->send_qirx_message(message({}), true, false, r.resend, false);
    ++seq;
    const bytes answer = wire_header(0x60, r.answer_kind, seq, kSsrc) + bytes{0x77};
    EXPECT_TRUE(deliver(answer));
    EXPECT_TRUE(deliver(answer));  // the second matches nothing
  }
  auto replies = handler->replies();
  ASSERT_EQ(4u, replies.size());
  for (size_t i = 0; i < replies.size(); ++i) {
    host_header h(replies[i]);
    EXPECT_EQ(rows[i].answer_kind, h.kind);
    EXPECT_EQ(i + 1, h.seq);
    EXPECT_EQ(kSsrc, h.ssrc);
    EXPECT_EQ(0x77, h.data.at(12));
  }

  net->clear();
  tick();
  EXPECT_EQ(0u, net->count());  // nothing kept any more
  EXPECT_TRUE(deliver(wire_header(0x60, MSG_REPLY_RESEND, 99, kSsrc)));
  EXPECT_EQ(4u, handler->replies().size());
}

TEST_F(ChannelTest, KindTwoIsKeptOnlyToBeMatchedAndExpiresSilently) {
  fake_clock clock;
  start();
  channel->send_qirx_message(message({}), true, false, false, false);
  for (int i = 0; i < 31; ++i) {
    clock.advance_ms(100);
    tick();
  }
  EXPECT_EQ(1u, net->count());
  EXPECT_TRUE(handler->failed().empty());
  EXPECT_TRUE(deliver(wire_header(0x60, MSG_REPLY, 1, kSsrc)));  // too late
  EXPECT_TRUE(handler->replies().empty());
}

TEST_F(ChannelTest, AnAnswerAfterExpiryReachesNobody) {
  fake_clock clock;
  start();
  channel->send_qirx_message(message({}), true, false, true, false);
  clock.advance_ms(3001);
  tick();
  ASSERT_EQ(1u, handler->failed().size());
  EXPECT_TRUE(deliver(wire_header(0x60, MSG_REPLY_RESEND, 1, kSsrc)));
  EXPECT_TRUE(handler->replies().empty());
}

TEST_F(ChannelTest, RequestsAreAnsweredWithTheirKindPlusTwo) {
  start();
  struct row {
    bytes request;  // as it arrives
    bytes answer;   // as it leaves; empty: nothing sent
    bool repeat_reaches_user;
  };
  const bytes ok{'O', 'K'};
  const row rows[] = {
      // kind 0: a one-way message; the answer the user returns is dropped
      {{0x80, 0x60, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x44, 0x33, 0x22, 0x11}, {}, true},
      // kind 1: answered with kind 3, kept, a repeat answered from the kept copy
      {{0x80, 0x60, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 0x44, 0x33, 0x22, 0x11},
       bytes{0x80, 0x60, 0x03, 0x00, 0x02, 0x00, 0x00, 0x00, 0x44, 0x33, 0x22, 0x11} + ok,
       false},
      // kind 1 numbered 2^32 - 1, kept under -1
      {{0x80, 0x60, 0x01, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x44, 0x33, 0x22, 0x11},
       bytes{0x80, 0x60, 0x03, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x44, 0x33, 0x22, 0x11} + ok,
       false},
      // kind 2: answered with kind 4 every time
      {{0x80, 0x60, 0x02, 0x00, 0x03, 0x00, 0x00, 0x00, 0x44, 0x33, 0x22, 0x11},
       bytes{0x80, 0x60, 0x04, 0x00, 0x03, 0x00, 0x00, 0x00, 0x44, 0x33, 0x22, 0x11} + ok,
       true},
      // kind 5 (and above) as kind 2
      {{0x80, 0x60, 0x05, 0x00, 0x04, 0x00, 0x00, 0x00, 0x44, 0x33, 0x22, 0x11},
       bytes{0x80, 0x60, 0x07, 0x00, 0x04, 0x00, 0x00, 0x00, 0x44, 0x33, 0x22, 0x11} + ok,
       true},
      // kind bytes 00 01: kind 256, not 1
      {{0x80, 0x60, 0x00, 0x01, 0x05, 0x00, 0x00, 0x00, 0x44, 0x33, 0x22, 0x11},
       bytes{0x80, 0x60, 0x02, 0x01, 0x05, 0x00, 0x00, 0x00, 0x44, 0x33, 0x22, 0x11} + ok,
       true},
      // kind 65535: the answer's kind wraps to 1
      {{0x80, 0x60, 0xFF, 0xFF, 0x06, 0x00, 0x00, 0x00, 0x44, 0x33, 0x22, 0x11},
       bytes{0x80, 0x60, 0x01, 0x00, 0x06, 0x00, 0x00, 0x00, 0x44, 0x33, 0x22, 0x11} + ok,
       true},
      // the marker bit does not change the payload type
      {{0x80, 0xE0, 0x02, 0x00, 0x07, 0x00, 0x00, 0x00, 0x44, 0x33, 0x22, 0x11},
       bytes{0x80, 0x60, 0x04, 0x00, 0x07, 0x00, 0x00, 0x00, 0x44, 0x33, 0x22, 0x11} + ok,
       true},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(::testing::PrintToString(r.request));
    net->clear();
    const size_t calls = handler->messages().size();
    EXPECT_TRUE(deliver(r.request));
    EXPECT_TRUE(deliver(r.request));
    EXPECT_EQ(calls + (r.repeat_reaches_user ? 2 : 1), handler->messages().size());
    auto sent = net->sent();
    if (r.answer.empty()) {
      EXPECT_TRUE(sent.empty());
      continue;
    }
    ASSERT_EQ(2u, sent.size());
    EXPECT_EQ(r.answer, sent[0].data);
    EXPECT_EQ(r.answer, sent[1].data);
    EXPECT_EQ(remote, sent[1].remote);
    EXPECT_EQ(2u, sent[1].socket_index);
  }
  // The user sees the header in host order.
  host_header first(handler->messages().front());
  EXPECT_EQ(MSG_ONE_WAY, first.kind);
  EXPECT_EQ(1u, first.seq);
  EXPECT_EQ(kSsrc, first.ssrc);
}

TEST_F(ChannelTest, AKeptAnswerServesRepeatsForThreeSecondsOnly) {
  fake_clock clock;
  start();
  const bytes request = wire_header(0x60, MSG_REQUEST_RESEND, 7, kSsrc);
  deliver(request);
  clock.advance_ms(2900);
  tick();
  deliver(request);
  EXPECT_EQ(1u, handler->messages().size());
  clock.advance_ms(200);  // 3.1 s
  tick();
  deliver(request);
  EXPECT_EQ(2u, handler->messages().size());
  EXPECT_EQ(3u, net->count());
}

// A session at rest keeps the answer to its receiver's keep-alive and maybe a kind-2
// message of its own; neither needs the tick, which used to wake every session's channel
// ten times a second. Their 3 s hold without it: a repeat or an answer is matched against
// their age when it comes. Only a kind-1 message, which is re-sent, arms the tick.
TEST_F(ChannelTest, OnlyAKeptKindOneMessageArmsTheTickAndTheRestStillExpireAtThreeSeconds) {
  fake_clock clock;
  const auto armed = [this] {
    io.restart();
    io.poll();
    return !io.stopped();  // a wait is pending
  };
  start();
  const bytes request = wire_header(0x60, MSG_REQUEST_RESEND, 7, kSsrc);
  deliver(request);
  channel->send_qirx_message(message({}), true, false, false, false);  // kind 2, number 1
  EXPECT_FALSE(channel->ticking());
  EXPECT_FALSE(armed());

  clock.advance_ms(2900);
  deliver(request);  // answered from the kept copy
  EXPECT_EQ(1u, handler->messages().size());
  clock.advance_ms(200);  // 3.1 s, and no tick has run
  deliver(request);
  EXPECT_EQ(2u, handler->messages().size());
  EXPECT_TRUE(deliver(wire_header(0x60, MSG_REPLY, 1, kSsrc)));
  EXPECT_TRUE(handler->replies().empty());
  EXPECT_EQ(4u, net->count());  // the answer, its repeat, the new answer, the kind-2 message
  EXPECT_EQ(1u, net_test::buffers_in_use(*pool));  // the new answer
  EXPECT_FALSE(armed());

  // A kind-1 message is re-sent every tick until answered; then the tick stops.
  channel->send_qirx_message(message({}), true, false, true, false);  // number 2
  EXPECT_TRUE(channel->ticking());
  EXPECT_TRUE(armed());
  clock.advance_ms(100);
  tick();
  EXPECT_EQ(6u, net->count());
  EXPECT_TRUE(channel->ticking());
  EXPECT_TRUE(deliver(wire_header(0x60, MSG_REPLY_RESEND, 2, kSsrc)));
  EXPECT_EQ(1u, handler->replies().size());
  clock.advance_ms(100);
  tick();
  EXPECT_EQ(6u, net->count());
  EXPECT_FALSE(channel->ticking());
}

// Without the tick, what has expired is let go when something new is kept: a receiver's
// keep-alive a second holds the answers of the last 3 s, not all of them.
TEST_F(ChannelTest, ExpiredAnswersAndKindTwoMessagesAreLetGoWhenNewOnesAreKept) {
  fake_clock clock;
  start();
  for (uint32_t second = 1; second <= 10; ++second) {
    deliver(wire_header(0x60, MSG_REQUEST_RESEND, second, kSsrc));
    channel->send_qirx_message(message({}), true, false, false, false);
    EXPECT_LE(net_test::buffers_in_use(*pool), 2u * 4) << second;
    clock.advance_ms(1000);
  }
  EXPECT_FALSE(channel->ticking());
}

// A session answers from a small pool of its own. When its kept answers have taken all of
// it, the next answer can only be made once they are let go: a request lets go of those
// older than 3 s before it is handed on, or a burst of requests (a receiver scrubbing
// through a file sends a seek each step) would leave the session unable to answer again.
TEST_F(ChannelTest, AnswersThatFilledTheSessionsPoolAreLetGoOnceExpired) {
  constexpr unsigned kAnswers = 4;
  fake_clock clock;
  const auto answers = net_test::make_pool(kAnswers);
  handler->answer = [&answers](const bytes&) -> CBuffer* {
    CBuffer* b = answers->GetBuffer();
    if (b) b->length = 14;
    return b;
  };
  start();
  for (uint32_t seq = 1; seq <= kAnswers + 1; ++seq) {
    deliver(wire_header(0x60, MSG_REQUEST_RESEND, seq, kSsrc));
  }
  EXPECT_EQ(kAnswers, net->count()) << "the last request found the pool taken";
  EXPECT_EQ(kAnswers, net_test::buffers_in_use(*answers));

  clock.advance_ms(3100);
  deliver(wire_header(0x60, MSG_REQUEST_RESEND, kAnswers + 2, kSsrc));
  EXPECT_EQ(kAnswers + 1, net->count()) << "answered from a buffer an expired answer gave back";
  EXPECT_EQ(1u, net_test::buffers_in_use(*answers));
  channel->stop();
  EXPECT_EQ(0u, net_test::buffers_in_use(*answers));
}

// A migration's request changes the session's SSRC while it is handled. Its answer carries
// the request's SSRC, and while answers are kept the old SSRC still reaches the session, so
// the receiver's repeat of a request whose answer was lost gets the same answer back.
TEST_F(ChannelTest, AnSsrcChangedByARequestLetsItsRepeatsThroughWhileAnswersAreKept) {
  constexpr uint32_t kNew = 0x55667788;
  fake_clock clock;
  start();
  handler->answer = [this](const bytes&) {
    channel->setSSRC(kNew);
    return make_buffer(*pool, bytes(12) + bytes{'O', 'K'});
  };
  const bytes request = wire_header(0x60, MSG_REQUEST_RESEND, 9, kSsrc);
  EXPECT_TRUE(deliver(request));
  clock.advance_ms(2000);
  tick();
  EXPECT_TRUE(deliver(request));
  EXPECT_EQ(1u, handler->messages().size());
  const auto sent = net->sent();
  ASSERT_EQ(2u, sent.size());
  const bytes answer = wire_header(0x60, MSG_REPLY_RESEND, 9, kSsrc) + bytes{'O', 'K'};
  EXPECT_EQ(answer, sent[0].data);
  EXPECT_EQ(sent[0].data, sent[1].data);

  // Both SSRCs pass while the answer is kept; a new request is answered with its own.
  handler->answer = nullptr;
  EXPECT_TRUE(deliver(wire_header(0x58, 0, 0, kSsrc) + bytes(4)));
  EXPECT_TRUE(deliver(wire_header(0x60, MSG_REQUEST_RESEND, 10, kNew)));
  EXPECT_EQ(1u, handler->other().size());
  EXPECT_EQ(2u, handler->messages().size());

  // Then only the new one.
  clock.advance_ms(1001);
  tick();
  const bytes late = wire_header(0x60, MSG_REQUEST_RESEND, 9, kSsrc);
  CBuffer* buf = make_buffer(*pool, late);
  EXPECT_FALSE(channel->handleReceive({}, static_cast<unsigned>(late.size()), buf, false));
  buf->release();
  EXPECT_TRUE(deliver(wire_header(0x60, MSG_ONE_WAY, 11, kNew)));
  EXPECT_EQ(3u, handler->messages().size());
}

TEST_F(ChannelTest, ARequestWithoutAnAnswerKeepsNothing) {
  start();
  handler->answer = nullptr;
  const bytes request = wire_header(0x60, MSG_REQUEST_RESEND, 3, kSsrc);
  deliver(request);
  deliver(request);
  EXPECT_EQ(2u, handler->messages().size());
  EXPECT_EQ(0u, net->count());
}

TEST_F(ChannelTest, TheSessionSsrcScreensDatagrams) {
  start();
  log_capture log;
  const bytes foreign = wire_header(0x60, MSG_REQUEST_RESEND, 1, 0x55667788) + bytes(12);
  CBuffer* buf = make_buffer(*pool, foreign);
  EXPECT_FALSE(channel->handleReceive({}, static_cast<unsigned>(foreign.size()), buf, false));
  EXPECT_EQ(foreign, contents(buf));  // declined as it arrived, for the acceptor
  buf->release();
  EXPECT_TRUE(log.contains("[W] UDPSendRecv::handleReceive - ssrc error"));
  EXPECT_TRUE(handler->messages().empty());

  EXPECT_TRUE(deliver(wire_header(0x60, MSG_ONE_WAY, 2, kSsrc)));
  channel->setSSRC(0);  // no session SSRC: every SSRC passes
  EXPECT_TRUE(deliver(wire_header(0x60, MSG_ONE_WAY, 3, 0x55667788)));
  EXPECT_EQ(2u, handler->messages().size());
}

TEST_F(ChannelTest, OtherPayloadTypesGoToTheUserInHostOrder) {
  start();
  EXPECT_TRUE(deliver(wire_header(0x58, 0x0102, 0x03040506, kSsrc) + bytes{0x42}));
  EXPECT_TRUE(deliver(wire_header(0xE1, 0x0001, 0x00000002, kSsrc)));
  auto other = handler->other();
  ASSERT_EQ(2u, other.size());
  host_header arq(other[0]);
  EXPECT_EQ(RTP_PT_ARQ, arq.payload_type);
  EXPECT_EQ(0x0102, arq.kind);
  EXPECT_EQ(0x03040506u, arq.seq);
  EXPECT_EQ(kSsrc, arq.ssrc);
  EXPECT_EQ(0x42, arq.data.at(12));
  EXPECT_EQ(RTP_PT_PROGRESSIVE, host_header(other[1]).payload_type);
  EXPECT_TRUE(handler->messages().empty());
}

TEST_F(ChannelTest, DatagramsShorterThanTheHeaderAreDropped) {
  start();
  log_capture log;
  const bytes header = wire_header(0x60, MSG_ONE_WAY, 1, kSsrc);
  for (size_t size : {0, 1, 11}) {
    log.clear();
    EXPECT_TRUE(deliver(bytes(header.begin(), header.begin() + size)));
    EXPECT_TRUE(log.contains("[W] UDPSendRecv::handleReceive - packet too small, size= " +
                             std::to_string(size)));
  }
  EXPECT_TRUE(handler->messages().empty());
  EXPECT_TRUE(deliver(header));  // exactly a header: a message without a body
  EXPECT_EQ(1u, handler->messages().size());
}

TEST_F(ChannelTest, ReceiveErrorsAreLoggedAndTaken) {
  start();
  log_capture log;
  const auto aborted = make_error_code(boost::asio::error::operation_aborted);
  CBuffer* buf = make_buffer(*pool, bytes(12));
  EXPECT_TRUE(channel->handleReceive(aborted, 0, buf, false));
  EXPECT_TRUE(log.contains("[W] UDPSendRecv::handleReceive - error = " + aborted.message() +
                           " size = 0"));
  EXPECT_TRUE(handler->recv_failed().empty());

  buf = make_buffer(*pool, bytes(12));
  EXPECT_TRUE(channel->handleReceive({}, 12, buf, true));
  EXPECT_EQ(std::vector<SendRecvHandler::SR_SendError>{SendRecvHandler::SR_RECV_FAILED},
            handler->recv_failed());

  EXPECT_TRUE(channel->handleReceive({}, 12, nullptr, false));
  EXPECT_TRUE(log.contains("[W] UDPSendRecv::handleReceive - buffer is null. error=" +
                           boost::system::error_code().message()));
  EXPECT_TRUE(handler->messages().empty());
}

TEST_F(ChannelTest, AStoppedChannelDeclinesDatagramsAndSendsNothing) {
  fake_clock clock;
  const bytes request = wire_header(0x60, MSG_REQUEST_RESEND, 1, 0);
  CBuffer* buf = make_buffer(*pool, request);
  EXPECT_FALSE(channel->handleReceive({}, 12, buf, false));
  EXPECT_EQ(request, contents(buf));
  buf->release();

  EXPECT_FALSE(channel->send_message(message({}), message({}), false, false));
  // A reliable message is numbered and kept even so, and goes out once started.
  EXPECT_FALSE(channel->send_qirx_message(message({0x01}), true, false, true, false));
  EXPECT_EQ(0u, net->count());
  start();
  clock.advance_ms(100);
  tick();
  EXPECT_EQ((bytes{0x80, 0x60, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01}),
            last_sent());
}

TEST_F(ChannelTest, LifeCycleLines) {
  log_capture log;
  auto other = std::make_shared<UDPSendRecv>(io, net, remote, 0, true);
  EXPECT_EQ(std::vector<std::string>{"[D] UDPSendRecv::UDPSendRecv"}, log.lines());
  other->start(handler);
  other->stop();
  other->stop();
  net->stop();  // the endpoint map's older copies still hold it
  other.reset();
  io.restart();
  io.poll();
  EXPECT_EQ(2u, log.count("[D] UDPSendRecv::stop()"));
  EXPECT_TRUE(log.contains("[D] UDPSendRecv::~UDPSendRecv"));
}

TEST_F(ChannelTest, StopRemovesOnlyItsOwnRegistration) {
  auto newer = std::make_shared<UDPSendRecv>(io, net, remote, 0, true);
  channel->start(handler);
  newer->start(handler);  // a new session from the same address and port
  channel->stop();
  EXPECT_TRUE(net->removeHandler(remote, newer));  // still registered

  newer->start(handler);
  newer->stop();
  EXPECT_FALSE(net->removeHandler(remote));  // and gone when it stops itself
  newer.reset();
}

// The network tells 1024 endpoints apart. A channel it has no room for would never hear its
// receiver: it does not start, and says so, so that its session can be refused.
TEST_F(ChannelTest, AChannelTheNetworkHasNoRoomForDoesNotStart) {
  auto other = std::make_shared<UDPSendRecv>(io, net, remote, 0, true);
  for (int i = 0; i < UDPNetwork::kMaxHandlers; ++i) {
    const udp_endpoint taken(boost::asio::ip::address_v4(0x0A630000u + i), 7000);
    ASSERT_TRUE(net->addHandler(taken, other));
  }
  log_capture log(3);
  EXPECT_FALSE(channel->start(handler));
  EXPECT_TRUE(
      log.contains("[W] UDPNetwork::addHandler - no room for 10.1.2.3:5000: 1024 "
                   "endpoints are registered"));
  CBuffer* declined = make_buffer(*pool, wire_header(0x60, MSG_REQUEST_RESEND, 1, 0));
  EXPECT_FALSE(channel->handleReceive({}, 12, declined, false)) << "not started";
  declined->release();
  EXPECT_FALSE(channel->send_message(message({}), nullptr, false, false));

  // A new session from an endpoint that is registered takes its place, full or not.
  const udp_endpoint first_taken(boost::asio::ip::address_v4(0x0A630000u), 7000);
  auto same_endpoint = std::make_shared<UDPSendRecv>(io, net, first_taken, 0, true);
  EXPECT_TRUE(same_endpoint->start(handler));
  // Once a session leaves, the next one starts.
  same_endpoint->stop();
  EXPECT_TRUE(channel->start(handler));
  EXPECT_TRUE(deliver(wire_header(0x60, MSG_REQUEST_RESEND, 1, 0)));
  net->stop();  // the endpoint map's copies let go of the channels
  same_endpoint.reset();
  other.reset();
}

TEST_F(ChannelTest, AnAnswerGivenWithAddReplyAnswersRepeats) {
  CBuffer* request = make_buffer(*pool, bytes(24));
  RtpHeader(request).set_session(MSG_REQUEST_RESEND, 9, 0xAABBCCDD);
  CBuffer* answer = make_buffer(*pool, bytes(12) + bytes{0x01, 0x02});
  channel->addReply(request, answer);
  request->release();
  answer->release();

  channel->setSSRC(0xAABBCCDD);
  channel->start(handler);
  EXPECT_TRUE(deliver(wire_header(0x60, MSG_REQUEST_RESEND, 9, 0xAABBCCDD)));
  // Nobody rewrote it: the header addReply wrote, with the SSRC the channel had then.
  EXPECT_EQ(
      (bytes{0x80, 0x60, 0x03, 0x00, 0x09, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x02}),
      last_sent());
  EXPECT_TRUE(handler->messages().empty());
}

TEST_F(ChannelTest, AnAnswerStillBeingWrittenIsNotSent) {
  auto gate = std::make_shared<ReplyGate>();
  CBuffer* request = make_buffer(*pool, bytes(24));
  RtpHeader(request).set_session(MSG_REQUEST_RESEND, 4, kSsrc);
  CBuffer* answer = make_buffer(*pool, bytes(12));
  {
    ReplyGate::scope writing(gate);
    channel->addReply(request, answer);
  }
  request->release();
  start();
  const bytes repeat = wire_header(0x60, MSG_REQUEST_RESEND, 4, kSsrc);
  EXPECT_TRUE(deliver(repeat));
  EXPECT_EQ(0u, net->count());
  EXPECT_TRUE(handler->messages().empty());  // the acceptor sends the answer itself

  answer->begin()[11] = 0x11;  // whoever writes it finishes...
  gate->open();                // ...and then opens the gate
  answer->release();
  EXPECT_TRUE(deliver(repeat));
  ASSERT_EQ(1u, net->count());
  EXPECT_EQ(0x11, last_sent().at(11));
}

TEST_F(ChannelTest, ASecondAnswerForTheSameNumberIsSentButNotKept) {
  log_capture log;
  struct row {
    uint32_t seq;
    std::string line;
  };
  const row rows[] = {{9, "[W] UDPSendRecv::saveReply - reply already exists id=9"},
                      {0xFFFFFFFF, "[W] UDPSendRecv::saveReply - reply already exists id=-1"}};
  for (const row& r : rows) {
    log.clear();
    CBuffer* request = make_buffer(*pool, bytes(24));
    RtpHeader(request).set_session(MSG_REQUEST_RESEND, r.seq, 0);
    for (uint8_t mark : {0x01, 0x02}) {
      CBuffer* answer = make_buffer(*pool, bytes(12) + bytes{mark});
      channel->addReply(request, answer);
      answer->release();
    }
    request->release();
    EXPECT_TRUE(log.contains(r.line));
  }
  start();
  channel->setSSRC(0);
  deliver(wire_header(0x60, MSG_REQUEST_RESEND, 9, 0));
  EXPECT_EQ(0x01, last_sent().at(12));  // the first one stays
}

TEST_F(ChannelTest, EndpointsOfTheChannel) {
  boost::asio::ip::address_v4 address;
  uint16_t port = 1;
  channel->getEndpoint(&address, &port);
  EXPECT_EQ("10.1.2.3", address.to_string());
  EXPECT_EQ(5000, port);
  channel->getEndpoint(nullptr, nullptr);
  channel->getLocalEndpoint(nullptr, &port);
  EXPECT_EQ(0, port);  // the network has no socket open
  EXPECT_EQ(nullptr, channel->get_native_socket());
}

// A stopped channel can outlive its session: the endpoint map's older copies hold it until
// later registrations overwrite them. What it kept must not stay out of the pool with it.
TEST_F(ChannelTest, AStoppedChannelLetsGoOfWhatItKeeps) {
  CBuffer* request = make_buffer(*pool, bytes(24));
  RtpHeader(request).set_session(MSG_REQUEST_RESEND, 9, kSsrc);
  CBuffer* answer = make_buffer(*pool, bytes(12));
  channel->addReply(request, answer);
  request->release();
  answer->release();
  start();
  channel->send_qirx_message(message({0x01}), true, false, true, false);
  channel->send_qirx_message(message({0x02}), true, false, false, false);
  deliver(wire_header(0x60, MSG_REQUEST_RESEND, 5, kSsrc));
  ASSERT_EQ(4u, net_test::buffers_in_use(*pool));

  channel->stop();
  std::weak_ptr<UDPSendRecv> watched = channel;
  channel.reset();
  ASSERT_FALSE(watched.expired());  // still held by the endpoint map
  EXPECT_EQ(0u, net_test::buffers_in_use(*pool));
  channel = watched.lock();
  // Nor does it keep what a session still sends while it ends.
  EXPECT_FALSE(channel->send_qirx_message(message({0x03}), true, false, true, false));
  EXPECT_EQ(0u, net_test::buffers_in_use(*pool));

  // Started again, it keeps and re-sends as before.
  start();
  channel->send_qirx_message(message({0x04}), true, false, true, false);
  EXPECT_EQ(1u, net_test::buffers_in_use(*pool));
  net->clear();
  tick();
  EXPECT_EQ((bytes{0x80, 0x60, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x44, 0x33, 0x22, 0x11, 0x04}),
            last_sent());
}

TEST_F(ChannelTest, SetEndpointMovesTheRegistrationAndTheSends) {
  const udp_endpoint moved{boost::asio::ip::make_address_v4("10.9.8.7"), 6000};
  struct row {
    const char* name;
    bool started;
  };
  for (const row& r : {row{"started", true}, row{"not started", false}}) {
    SCOPED_TRACE(r.name);
    channel = std::make_shared<UDPSendRecv>(io, net, remote, 2, true);
    if (r.started) start();
    channel->setEndpoint(moved.address().to_v4(), moved.port());

    boost::asio::ip::address_v4 address;
    uint16_t port = 0;
    channel->getEndpoint(&address, &port);
    EXPECT_EQ(moved, udp_endpoint(address, port));
    // Registered for the new endpoint only, whether started or not.
    EXPECT_FALSE(net->removeHandler(remote, channel));
    EXPECT_TRUE(net->removeHandler(moved, channel));
    if (!r.started) continue;
    net->clear();
    EXPECT_TRUE(channel->send_qirx_message(message({}), false, false, false, true));
    ASSERT_EQ(1u, net->count());
    EXPECT_EQ(moved, net->sent()[0].remote);
    channel->stop();
  }
}

// The session's SSRC reaches a multicast receiver the channel already runs: its datagrams
// carry the SSRC big-endian, and only the receiver that knows the SSRC turns them round.
TEST_F(ChannelTest, TheMulticastReceiverGetsTheSsrcSetAfterIt) {
  auto work = boost::asio::make_work_guard(io);
  std::thread runner([this] { io.run(); });
  channel->start(handler);
  const uint16_t port = net_test::free_port();
  ASSERT_TRUE(channel->start_multicast_recv("239.255.42.43", port));
  if (net_test::buffers_in_use(*pool) == 0) {
    channel->stop_multicast_recv();
    channel->stop();
    work.reset();
    runner.join();
    GTEST_SKIP() << "no multicast group can be joined here";
  }
  channel->setSSRC(kSsrc);

  net_test::client sender;
  sender.send(port, wire_header(0x58, 1, 2, 0x44332211) + bytes{0x42});
  ASSERT_TRUE(handler->wait_other(1, net_test::kWait));
  EXPECT_EQ(kSsrc, host_header(handler->other()[0]).ssrc);

  channel->stop_multicast_recv();
  channel->stop();
  work.reset();
  runner.join();
}
