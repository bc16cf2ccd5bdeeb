/*
 * Drives a receiver session with no network and no real clock: server datagrams are built in
 * memory and fed in, time moves in ticks, and what the session queued to send is taken out and
 * decoded. The fixture holds the session, its settings, the clock and the delivered bytes.
 * Settings have to be filled in before opening, because the session is built and started there.
 * Opening already takes the first request from the queue, so a later take shows what was sent
 * since then. Taking empties the queue, while the report and the delivered bytes remain, so the
 * order of feeding, advancing and taking is part of what is checked.
 */
#include "tools/receiver/receiver_session.h"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "server_datagrams.h"

namespace {

namespace sd = server_datagrams;
namespace wire = rk_tools::wire;
using rk_tools::playback_command;
using rk_tools::receiver_codec;
using rk_tools::receiver_session;
using rk_tools::receiver_settings;
using rk_tools::receiver_status;

constexpr uint32_t kSsrc = 0x524B0001;

// What the receiver sent, read back.
struct sent_datagram {
  // Owns the memory that message.body points into; a plain copy of the struct would leave its
  // message pointing at the bytes of the original.
  std::vector<uint8_t> bytes;
  rk_tools::session_header header;
  rk_tools::session_message message;  // when a session message
  bool session = false;
  std::vector<uint32_t> arq;  // when a retransmission request
};

// One clock and one data sink serve all sessions a test opens: a second open() replaces the
// session but leaves now_, data_ and settings_ as they were.
class session_fixture : public ::testing::Test {
 protected:
  // A file_size of 0 means that the request is left unanswered, not that the file is empty; tests
  // of the answer itself use it and feed their own. The assertions here return from open() alone,
  // so the calling test goes on after a failure.
  void open(receiver_settings::mode mode, uint64_t file_size = 3000) {
    settings_.what = mode;
    settings_.path = "clip.ts";
    // Payload is appended in the order the session delivers it, so comparing data_ checks
    // reordering and duplicates as well as content.
    session_ = std::make_unique<receiver_session>(
        settings_, [this](const uint8_t* d, size_t n) { data_.append((const char*)d, n); });
    session_->start(now_);
    // Starting must queue exactly one datagram, the request. Taking it here lets tests count later
    // datagrams from zero.
    const std::vector<sent_datagram> out = take();
    ASSERT_EQ(out.size(), 1u);
    ASSERT_TRUE(out[0].session);
    // An answer has to carry the number of the request it belongs to.
    open_seq_ = out[0].header.msg_seq;
    if (file_size > 0) {
      const uint8_t kind = mode == receiver_settings::mode::download ? 2 : 1;
      feed(sd::download_ok(open_seq_, kSsrc, file_size, settings_.echo, kind));
      ASSERT_TRUE(session_->report().opened);
    }
  }
  // Bytes that precede the payload in a media datagram, which differ between a download and a
  // stream; a wrong value would shift header bytes into data_ or cut the payload.
  size_t room() const { return settings_.what == receiver_settings::mode::download ? 14 : 30; }
  void feed(const std::vector<uint8_t>& d) { session_->on_datagram(d.data(), d.size(), now_); }
  // The counter tells the runs before and after a seek apart, flow is the byte that keep-alives
  // report back, and late marks a re-sent packet.
  void media(uint32_t seq, const std::string& payload, bool end = false, uint8_t counter = 0,
             uint8_t flow = 0, bool late = false) {
    feed(sd::media(seq, kSsrc, room(), payload, end, counter, flow, late));
  }
  // Moves time on in 10 ms ticks, as the UDP runner does.
  void advance(int64_t ms) {
    // The end is fixed before the loop and the last step is cut to it, so the clock lands exactly
    // there: advance(5) makes one tick of 5 ms, advance(990) makes 99 ticks.
    for (int64_t end = now_ + ms; now_ < end;) {
      now_ = std::min(end, now_ + 10);
      session_->on_tick(now_);
    }
  }
  // Drains the queue and checks every datagram on the way: a readable header, the expected SSRC,
  // and either a session message or a well-formed retransmission request. Tests that only want to
  // discard output still get these checks.
  std::vector<sent_datagram> take() {
    std::vector<sent_datagram> out;
    for (std::vector<uint8_t>& bytes : session_->take_outgoing()) {
      sent_datagram s;
      // The bytes move in before they are parsed, so that the message points into the buffer this
      // struct keeps.
      s.bytes = std::move(bytes);
      EXPECT_TRUE(receiver_codec::read_header(s.bytes.data(), s.bytes.size(), s.header));
      EXPECT_EQ(s.header.ssrc, speaking_ssrc_);
      if (s.header.payload_type == wire::kPtSession) {
        s.session = receiver_codec::read_message(s.bytes.data(), s.bytes.size(), s.message);
        EXPECT_TRUE(s.session);
      } else {
        EXPECT_EQ(s.header.payload_type, wire::kPtArq);
        // The count is 16 bits, low byte first, and the numbers start at byte 16 with four bytes
        // each: a request for two numbers is 24 bytes long.
        const size_t count = s.bytes[12] | (s.bytes[13] << 8);
        EXPECT_EQ(s.bytes.size(), 16 + 4 * count);
        // The top byte is widened before its shift, because shifting a value of 128 or more by 24
        // would leave the range of int.
        for (size_t i = 0; i < count; ++i)
          s.arq.push_back(s.bytes[16 + 4 * i] | (s.bytes[17 + 4 * i] << 8) |
                          (s.bytes[18 + 4 * i] << 16) | (uint32_t(s.bytes[19 + 4 * i]) << 24));
      }
      out.push_back(std::move(s));
    }
    return out;
  }
  static std::vector<sent_datagram> with_id(const std::vector<sent_datagram>& all, uint32_t id) {
    std::vector<sent_datagram> out;
    for (const sent_datagram& s : all) {
      // Retransmission requests have no parsed message, so the session flag is tested before the
      // id.
      if (!s.session || s.message.message_id != id) continue;
      out.push_back(s);
      // The copy's message must point into the copy's bytes.
      receiver_codec::read_message(out.back().bytes.data(), out.back().bytes.size(),
                                   out.back().message);
    }
    return out;
  }
  // Joins the numbers of all requests in sending order without removing repeats, so a number asked
  // for twice makes a comparison fail.
  static std::vector<uint32_t> asked(const std::vector<sent_datagram>& all) {
    std::vector<uint32_t> out;
    for (const sent_datagram& s : all) out.insert(out.end(), s.arq.begin(), s.arq.end());
    return out;
  }

  receiver_settings settings_;
  std::unique_ptr<receiver_session> session_;
  std::string data_;
  // Command times count from the opening, not from zero: a command set for 100 runs when this
  // clock shows 1100.
  int64_t now_ = 1000;
  uint32_t open_seq_ = 0;
  // Checked by take() on each datagram; a test that makes the receiver change its SSRC must change
  // this too, before the next take.
  uint32_t speaking_ssrc_ = kSsrc;  // what the receiver's datagrams must carry
};

// The size is 3000 bytes, two full packets and one of 160. The end mark on packet 2 must not
// finish the download while packet 1 is missing.
TEST_F(session_fixture, DownloadAsksForTheGapAndStopsWhenComplete) {
  open(receiver_settings::mode::download, 2 * 1420 + 160);
  const std::string p0(1420, 'a'), p1(1420, 'b'), p2(160, 'c');
  media(0, p0);
  media(2, p2, true);
  advance(30);
  std::vector<sent_datagram> out = take();
  EXPECT_EQ(asked(out), (std::vector<uint32_t>{1}));
  EXPECT_TRUE(with_id(out, wire::kStop).empty());
  // Filling the gap completes the file at once, without another tick, and releases packet 2, which
  // was held back so that the data stays in order.
  media(1, p1, false, 0, 0, true);
  EXPECT_EQ(session_->report().status, receiver_status::complete);
  EXPECT_EQ(data_, p0 + p1 + p2);
  out = take();
  const auto stops = with_id(out, wire::kStop);
  ASSERT_EQ(stops.size(), 1u);
  EXPECT_EQ(stops[0].header.kind, wire::kOneWay);
  // Starts at a value other than the expected one, so a reason that was never written cannot pass
  // as 0.
  uint8_t reason = 0xFF;
  ASSERT_TRUE(receiver_codec::read_stop(stops[0].message, reason));
  EXPECT_EQ(reason, 0);
  const rk_tools::receiver_report& r = session_->report();
  EXPECT_EQ(r.payload_bytes, 3000u);
  EXPECT_EQ(r.late_packets, 1u);
  EXPECT_EQ(r.gaps, 1u);
  EXPECT_EQ(r.recovered, 1u);
}

// Losing every Nth first copy on arrival, as a lossy path would: the numbers are asked for,
// their re-sends are taken (and not counted towards the next loss), and the report gives the
// time from each number's request to its re-send.
TEST_F(session_fixture, LosesEveryNthFirstCopyAndTimesItsReSend) {
  settings_.lose_every = 3;
  open(receiver_settings::mode::download, 7 * 1420);
  const std::string p(1420, 'x');
  // The third and the sixth first copies are dropped. The gaps show when 3 and 6 arrive, both at
  // the same clock time, so both numbers are asked for together.
  for (uint32_t n = 0; n < 7; ++n) media(n, p, n == 6);  // 2 and 5 are lost
  advance(30);  // asked for 20 ms after the gaps were seen
  EXPECT_EQ(asked(take()), (std::vector<uint32_t>{2, 5}));
  // The request went out at 20 ms and the clock is at 30, which gives 10 ms for packet 2; five
  // more give 15 for packet 5. Were re-sends counted as well, packet 5 would be the ninth arrival
  // and be dropped again.
  media(2, p, false, 0, 0, true);
  advance(5);
  media(5, p, false, 0, 0, true);
  EXPECT_EQ(session_->report().status, receiver_status::complete);
  EXPECT_EQ(data_.size(), 7u * 1420);
  EXPECT_EQ(session_->report().recovery_ms, (std::vector<int64_t>{10, 15}));
}

TEST_F(session_fixture, RequestIsTheDownloadFormAndIsResentUntilAnsweredOrGivenUp) {
  open(receiver_settings::mode::download, 0);
  advance(100);
  std::vector<sent_datagram> out = take();
  ASSERT_EQ(out.size(), 1u) << "one re-send per 100 ms";
  EXPECT_EQ(out[0].header.kind, wire::kRequestResend);
  EXPECT_EQ(out[0].header.msg_seq, open_seq_) << "a re-send keeps its number";
  EXPECT_EQ(out[0].message.message_id, wire::kDownloadSource);
  EXPECT_EQ(out[0].message.body[198], 2) << "download kind";
  // Building the string from a pointer reads up to the first zero byte, so this also checks that
  // the path is terminated.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(out[0].message.body) + 211), "clip.ts");
  // Re-sends fall at 200, 300 and so on up to 3000 ms, which makes 29. The session gives up within
  // the next 110 ms without sending anything more.
  advance(2900);
  EXPECT_EQ(take().size(), 29u);
  EXPECT_FALSE(session_->finished());
  advance(110);
  EXPECT_EQ(session_->report().status, receiver_status::no_answer);
  EXPECT_TRUE(take().empty()) << "no stop for a session that never opened";
}

// Two outcomes are kept apart: refused is a readable answer with which the server declines, failed
// is an answer that does not match the request or cannot be read.
TEST_F(session_fixture, AnswersThatDoNotAddUpEndTheSession) {
  struct answer_case {
    const char* name;
    std::vector<uint8_t> answer;
    receiver_status status;
    std::string message;
  };
  const int32_t echo = settings_.echo;
  std::vector<uint8_t> redirect = sd::message(3, 1, kSsrc, 123, 80);
  // The first 12 skips the datagram header; the second number is the offset in the message body,
  // here that of the result.
  redirect[12 + 12] = 7;
  std::memcpy(&redirect[12 + 16], "192.0.2.1", 9);
  const answer_case cases[] = {
      {"not found", sd::reply(1, kSsrc, 123, 10), receiver_status::refused,
       "request refused: not found"},
      {"full", sd::reply(1, kSsrc, 123, 3), receiver_status::refused,
       "request refused: server full"},
      {"redirect", redirect, receiver_status::refused, "request refused: redirect to 192.0.2.1"},
      {"echo changed", sd::download_ok(1, kSsrc, 10, echo + 1, 2), receiver_status::failed,
       "answer carries echo " + std::to_string(echo + 1)},
      {"wrong message id", sd::reply(1, kSsrc, 101, 0), receiver_status::failed,
       "answer to message 123 carries message id 101"},
      {"ok but cut short", sd::message(3, 1, kSsrc, 123, 49), receiver_status::failed,
       "answer to the request is too short for its result"},
  };
  for (const answer_case& c : cases) {
    SCOPED_TRACE(c.name);
    open(receiver_settings::mode::download, 0);
    // The cases were built with message number 1 before any session existed, so each new session
    // has to start its numbering there.
    ASSERT_EQ(open_seq_, 1u);
    feed(c.answer);
    EXPECT_EQ(session_->report().status, c.status);
    EXPECT_EQ(session_->report().message, c.message);
    EXPECT_TRUE(take().empty());
  }
}

TEST_F(session_fixture, PullFormOpensAStreamWithItsBitRate) {
  settings_.pull_form = true;
  settings_.bit_rate_kbps = 2500;
  open(receiver_settings::mode::play, 0);
  // open() has already taken the first request, so the form is checked on the re-send that comes
  // after 100 ms.
  advance(100);
  const std::vector<sent_datagram> out = take();
  ASSERT_EQ(out.size(), 1u);
  const rk_tools::session_message& m = out[0].message;
  EXPECT_EQ(m.message_id, wire::kPullSource);
  ASSERT_EQ(m.size, 276u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(m.body) + 184), "clip.ts");
  EXPECT_EQ(m.body[264], 1) << "progressive";
  EXPECT_EQ(m.body[266], 0) << "not a download";
  // The rate is stored low byte first: 2500 is 196 + 9 * 256.
  EXPECT_EQ(m.body[271] | (m.body[272] << 8), 2500);

  // This answer is laid out by hand, as offsets into the body after the 12-byte header. The file
  // size and the source type are read back from the report below, which ties these offsets to the
  // codec.
  std::vector<uint8_t> ok = sd::message(3, open_seq_, kSsrc, 101, 1270);
  sd::le(ok, 12 + 16, kSsrc, 4);
  ok[12 + 20] = 1;
  sd::le(ok, 12 + 21 + 746, 5000, 8);
  ok[12 + 21 + 1239] = 14;
  // The echo must be the one from the settings, or the answer would not be accepted as belonging
  // to this request.
  sd::le(ok, 12 + 1261, static_cast<uint32_t>(settings_.echo), 4);
  feed(ok);
  ASSERT_TRUE(session_->report().opened) << session_->report().message;
  EXPECT_EQ(session_->report().reply.file_size, 5000u);
  EXPECT_EQ(session_->report().reply.source_type, 14);
  media(0, "stream");
  EXPECT_EQ(data_, "stream") << "streaming packets: payload after 30 bytes";
}

// The end mark arrives with no number missing, so there is nothing left to ask for, and 1420 + 10
// bytes fall short of the announced size. The session did open, so a stop is still sent.
TEST_F(session_fixture, ShortFileIsIncomplete) {
  open(receiver_settings::mode::download, 5000);
  media(0, std::string(1420, 'a'));
  media(1, std::string(10, 'b'), true);
  EXPECT_EQ(session_->report().status, receiver_status::incomplete);
  EXPECT_EQ(session_->report().message, "received 1430 bytes of a file of 5000");
  EXPECT_EQ(with_id(take(), wire::kStop).size(), 1u);
}

// With nothing to receive, no media packet will ever come to end the session; the answer itself
// has to.
TEST_F(session_fixture, EmptyFileIsCompleteAtTheAnswer) {
  open(receiver_settings::mode::download, 0);
  feed(sd::download_ok(open_seq_, kSsrc, 0, settings_.echo, 2));
  EXPECT_EQ(session_->report().status, receiver_status::complete);
  EXPECT_EQ(with_id(take(), wire::kStop).size(), 1u);
}

TEST_F(session_fixture, MediaBeforeTheAnswerIsKept) {
  open(receiver_settings::mode::download, 0);
  media(0, "xy", true);
  // The end mark is there, but without the answer the file size is unknown, so completion has to
  // wait for it.
  EXPECT_FALSE(session_->finished());
  feed(sd::download_ok(open_seq_, kSsrc, 2, settings_.echo, 2));
  EXPECT_EQ(session_->report().status, receiver_status::complete);
  EXPECT_EQ(data_, "xy");
}

TEST_F(session_fixture, KeepAlivesCarryStatisticsAndTheFlowByteEverySecond) {
  // A file far larger than the two packets keeps the session open for the whole test.
  open(receiver_settings::mode::download, 1u << 20);
  media(0, std::string(1420, 'a'), false, 0, 5);
  media(2, std::string(1420, 'a'), false, 0, 5);
  advance(990);
  std::vector<sent_datagram> out = take();
  EXPECT_TRUE(with_id(out, wire::kKeepAlive).empty());
  advance(10);
  out = take();
  const auto keep_alives = with_id(out, wire::kKeepAlive);
  ASSERT_EQ(keep_alives.size(), 1u);
  const rk_tools::session_message& ka = keep_alives[0].message;
  EXPECT_EQ(keep_alives[0].header.kind, wire::kRequestResend);
  ASSERT_EQ(ka.size, 91u);
  // Reads four body bytes as one number, low byte first.
  auto word = [&](size_t at) {
    return ka.body[at] | (ka.body[at + 1] << 8) | (ka.body[at + 2] << 16) |
           (uint32_t(ka.body[at + 3]) << 24);
  };
  EXPECT_EQ(word(16), 1u) << "dropped: the gap at 1";
  EXPECT_EQ(word(24), 2u) << "packets";
  EXPECT_EQ(word(28), 2u) << "packets per second over the second";
  EXPECT_EQ(ka.body[90], 5) << "the flow sequence of the last packet";
  const auto rates = with_id(out, wire::kSetPlayrate);
  ASSERT_EQ(rates.size(), 1u) << "the play rate is renewed with every keep-alive";
  EXPECT_EQ(rates[0].header.kind, wire::kOneWay);

  // Unanswered, the keep-alive is sent again every 100 ms; the answer ends that.
  advance(100);
  out = take();
  ASSERT_EQ(with_id(out, wire::kKeepAlive).size(), 1u);
  EXPECT_EQ(with_id(out, wire::kKeepAlive)[0].bytes, keep_alives[0].bytes);
  // The answer repeats the message number and the word at offset 84 of the keep-alive it belongs
  // to.
  feed(sd::keep_alive_reply(keep_alives[0].header.msg_seq, kSsrc, word(84)));
  EXPECT_EQ(session_->report().keep_alive_replies, 1u);
  advance(100);
  EXPECT_TRUE(with_id(take(), wire::kKeepAlive).empty());
  // Counted from the first keep-alive: repeated at 100 ms, answered, quiet at 200, and the next
  // one due at 1000.
  advance(800);
  EXPECT_EQ(with_id(take(), wire::kKeepAlive).size(), 1u) << "the next one, a second later";
}

TEST_F(session_fixture, NoKeepAliveReportsZeroPacketsBeforeFiveSeconds) {
  // No media arrives here, so the silence limit is set far beyond the five seconds under test;
  // otherwise it could end the session first.
  settings_.silence_ms = 60000;
  open(receiver_settings::mode::download, 1u << 20);
  advance(4990);
  EXPECT_TRUE(with_id(take(), wire::kKeepAlive).empty());
  advance(10);
  EXPECT_FALSE(with_id(take(), wire::kKeepAlive).empty());  // each with the new SSRC
}

TEST_F(session_fixture, KeepAliveWithoutFlowByteWhenAsked) {
  settings_.flow_byte = false;
  open(receiver_settings::mode::download, 1u << 20);
  media(0, "a");
  advance(1000);
  const auto keep_alives = with_id(take(), wire::kKeepAlive);
  ASSERT_EQ(keep_alives.size(), 1u);
  // One byte less than the usual 91: the flow byte is the last one, so leaving it out moves no
  // other field.
  EXPECT_EQ(keep_alives[0].message.size, 90u);
}

// Ending by the server's stop differs from the other endings after an opening: no stop goes back,
// while the data already delivered stays.
TEST_F(session_fixture, ServerStopEndsTheSessionWithItsReason) {
  open(receiver_settings::mode::download, 1u << 20);
  media(0, "abc");
  feed(sd::stop(7, kSsrc, 4));
  const rk_tools::receiver_report& r = session_->report();
  EXPECT_EQ(r.status, receiver_status::server_stopped);
  EXPECT_TRUE(r.server_stop);
  EXPECT_EQ(r.server_stop_reason, 4);
  EXPECT_EQ(r.message, "server stopped the session, reason 4");
  EXPECT_TRUE(take().empty()) << "neither an answer nor a stop of our own";
  EXPECT_EQ(data_, "abc");
}

// The kind of the incoming message decides whether and how it is answered: 1 is answered with 3, 2
// with 4, and 0 not at all. An id the receiver does not know still gets an answer, with result 4,
// and does not end the session.
TEST_F(session_fixture, ServerMessagesAreAnsweredByTheirKind) {
  struct message_case {
    const char* name;
    uint16_t kind;
    uint32_t id;
    int answer_kind;  // -1: no answer
    uint32_t result;
  };
  const message_case cases[] = {
      {"source info, resendable", 1, wire::kSourceInfo, 3, 0},
      {"multicast group: not joined", 1, wire::kConfigMulticast, 3, 4},
      {"leave the group", 2, wire::kStopMulticast, 4, 0},
      {"unknown id", 1, 999, 3, 4},
      {"one-way: no answer", 0, wire::kSourceInfo, -1, 0},
  };
  open(receiver_settings::mode::download, 1u << 20);
  uint32_t seq = 40;
  for (const message_case& c : cases) {
    SCOPED_TRACE(c.name);
    feed(sd::message(c.kind, ++seq, kSsrc, c.id, 16));
    const std::vector<sent_datagram> out = take();
    if (c.answer_kind < 0) {
      EXPECT_TRUE(out.empty());
      continue;
    }
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].header.kind, c.answer_kind);
    // An answer reuses the number of the message it answers rather than taking one of the
    // receiver's own.
    EXPECT_EQ(out[0].header.msg_seq, seq);
    EXPECT_EQ(out[0].message.message_id, c.id);
    // No case expects 99, so a result that was not written shows up.
    uint32_t result = 99;
    ASSERT_TRUE(receiver_codec::read_result(out[0].message, result));
    EXPECT_EQ(result, c.result);
  }
  EXPECT_FALSE(session_->finished());
}

TEST_F(session_fixture, PlaybackCommandsRunOnTimeAndByPacketCount) {
  // The last two values are the time in ms and the packet count that start a command. The seek has
  // -1 for its time and waits for three packets instead.
  settings_.commands = {
      {playback_command::type::pause, 0, 100, 0},
      {playback_command::type::resume, 0, 200, 0},
      {playback_command::type::seek_bytes, 2632 * 2, -1, 3},
      {playback_command::type::rate, 2.0, 300, 0},
  };
  open(receiver_settings::mode::play, 1u << 20);
  advance(100);
  std::vector<sent_datagram> out = take();
  auto pauses = with_id(out, wire::kPause);
  ASSERT_EQ(pauses.size(), 1u);
  EXPECT_EQ(pauses[0].header.kind, wire::kRequestResend);
  // Without this answer the pause would be sent again every 100 ms.
  feed(sd::reply(pauses[0].header.msg_seq, kSsrc, wire::kPause, 0));
  advance(100);
  auto resumes = with_id(take(), wire::kResume);
  ASSERT_EQ(resumes.size(), 1u);
  feed(sd::reply(resumes[0].header.msg_seq, kSsrc, wire::kResume, 4));

  media(0, "a");
  media(1, "b");
  EXPECT_TRUE(with_id(take(), wire::kBytesSeek).empty());
  // The third packet makes the seek due, and it goes out by the next tick.
  media(2, "c");
  advance(10);
  auto seeks = with_id(take(), wire::kBytesSeek);
  ASSERT_EQ(seeks.size(), 1u);
  EXPECT_EQ(seeks[0].message.size, 20u);
  // 5264 is 0x90 + 0x14 * 256, and also four packets of 1316 bytes, which is why the new run
  // starts at packet 4.
  EXPECT_EQ(seeks[0].message.body[12] | (seeks[0].message.body[13] << 8), 5264);
  media(3, "d", false, 0);  // the old run goes on until the new one shows up
  // The new run begins at packet 4 (5264 / 1316) with the next seek counter; 5 came first.
  media(5, "F", false, 1);
  media(4, "E", false, 1);
  // A packet of the old run that was still in flight is not part of the new one.
  media(6, "z", false, 0);
  advance(100);
  out = take();
  // Packet 4 filled the gap before the wait for a retransmission request was over, so nothing was
  // asked for.
  EXPECT_TRUE(asked(out).empty());
  auto rates = with_id(out, wire::kSetPlayrate);
  ASSERT_EQ(rates.size(), 1u);
  EXPECT_EQ(rates[0].message.body[15], 0x40) << "2.0f";

  const rk_tools::receiver_report& r = session_->report();
  EXPECT_EQ(r.commands[0].result, 0);
  EXPECT_EQ(r.commands[1].result, 4);
  EXPECT_EQ(r.commands[2].result, -1) << "seek not answered yet";
  // The play rate goes out one-way, so no answer can come; -2 sets that apart from -1, an answer
  // still awaited.
  EXPECT_EQ(r.commands[3].result, -2);
  EXPECT_EQ(r.runs, 2u);
  // The old run gives a to d, and the new one is put in order as E then F although F came first; z
  // is dropped because of its old counter.
  EXPECT_EQ(data_, "abcdEF");
}

TEST_F(session_fixture, AMigrationTakesItsNewSsrcAndCanLoseItsFirstAnswer) {
  constexpr uint32_t kNew = 0x52540002;
  playback_command move(playback_command::type::migrate, 0, -1, 3);
  move.migrate.file = "b.ts";
  move.migrate.position = 2;  // two after the highest number received
  move.migrate.from_received = true;
  move.migrate.cut_at_new_position = true;
  move.migrate.new_ssrc = kNew;
  move.migrate.lose_first_answer = true;
  settings_.commands = {move};
  open(receiver_settings::mode::play, 1u << 20);
  media(0, "a");
  media(1, "b");
  media(2, "c");
  advance(10);
  const auto moves = with_id(take(), wire::kMigrateRequest);
  ASSERT_EQ(moves.size(), 1u);
  EXPECT_EQ(moves[0].header.kind, wire::kRequestResend);
  const rk_tools::session_message& m = moves[0].message;
  ASSERT_EQ(m.size, 33u);
  // The position is sent as an absolute packet number, worked out from the highest one received
  // when the command runs.
  EXPECT_EQ(m.body[12], 4);     // number 2 + 2
  EXPECT_EQ(m.body[16], 1);     // cut at the new position
  EXPECT_EQ(m.body[25], 0x02);  // the new SSRC, little-endian
  EXPECT_EQ(m.body[28], 0x52);
  // The name fills the body to its end, 29 + 4 = 33 bytes, with no closing zero, so its length
  // follows from the message size.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(m.body) + 29, 4), "b.ts");

  // The server's media carry the new SSRC as soon as it has the request.
  feed(sd::media(3, kNew, room(), "d"));
  EXPECT_EQ(session_->report().foreign, 0u);

  // The first answer is taken as lost: the request goes again as it was.
  sd::bytes answer = sd::message(3, moves[0].header.msg_seq, kSsrc, 124, 25);
  sd::le(answer, 12 + 16, 12, 4);
  feed(answer);
  EXPECT_EQ(session_->report().commands[0].result, -1);
  advance(100);
  const auto again = with_id(take(), wire::kMigrateRequest);
  ASSERT_EQ(again.size(), 1u);
  // Equal bytes mean the same message number too, so the server can recognise the repeat.
  EXPECT_EQ(again[0].bytes, moves[0].bytes);
  feed(answer);
  const rk_tools::command_outcome& o = session_->report().commands[0];
  EXPECT_EQ(o.result, 0);
  // The ignored answer is not forgotten: its result is kept here and compared with that of the
  // repeat.
  EXPECT_EQ(o.lost_result, 0);
  EXPECT_TRUE(o.repeat_answered_alike);
  EXPECT_EQ(o.interval, 12u);
  EXPECT_EQ(o.position, 4u);
  EXPECT_EQ(o.answered_ms - o.sent_ms, 100) << "answered at the repeat, 100 ms after";

  // From now on the receiver speaks with the new SSRC; the old one is still the session's.
  speaking_ssrc_ = kNew;
  // media() still uses the old SSRC, which shows that both are accepted after the move.
  media(4, "e");
  advance(1000);
  EXPECT_FALSE(with_id(take(), wire::kKeepAlive).empty());  // each with the new SSRC
  EXPECT_EQ(session_->report().foreign, 0u);
  feed(sd::media(5, kSsrc + 7, room(), "x"));
  EXPECT_EQ(session_->report().foreign, 1u);
  EXPECT_EQ(data_, "abcde");
}

TEST_F(session_fixture, PlayEndsAtTheEndOfTheStreamOrAfterItsDuration) {
  open(receiver_settings::mode::play, 1u << 20);
  media(0, "a");
  media(1, "b", true);
  // In play mode the end mark is enough: two bytes of a much larger file count as complete, where
  // a download would be incomplete.
  EXPECT_EQ(session_->report().status, receiver_status::complete);
  EXPECT_EQ(session_->report().message, "end of stream");

  // A second session on the running clock; its 500 ms count from its own start, not from that of
  // the first.
  settings_.play_ms = 500;
  open(receiver_settings::mode::play, 1u << 20);
  media(0, "a");
  advance(490);
  EXPECT_FALSE(session_->finished());
  advance(10);
  EXPECT_EQ(session_->report().status, receiver_status::complete);
  EXPECT_EQ(with_id(take(), wire::kStop).size(), 1u);
}

TEST_F(session_fixture, SilenceAndForeignPacketsAndAbort) {
  settings_.silence_ms = 2000;
  open(receiver_settings::mode::download, 1u << 20);
  feed(sd::media(0, kSsrc + 1, 14, "x"));
  EXPECT_EQ(session_->report().foreign, 1u);
  // A packet with a foreign SSRC is counted apart and not as media, so the session still ends as
  // unanswered although the request was accepted.
  EXPECT_EQ(session_->report().media_packets, 0u);
  advance(2010);
  EXPECT_EQ(session_->report().status, receiver_status::no_answer);

  open(receiver_settings::mode::download, 1u << 20);
  media(0, "x");
  // Some data had arrived, so the outcome is incomplete rather than no answer, and the server is
  // told to stop.
  session_->abort(now_, "time limit reached");
  EXPECT_EQ(session_->report().status, receiver_status::incomplete);
  EXPECT_EQ(with_id(take(), wire::kStop).size(), 1u);
}

}  // namespace
