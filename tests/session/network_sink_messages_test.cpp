// The network sink's answers to the receiver's session messages, as bytes.

#include <gtest/gtest.h>

#include "session/SessionReply.h"
#include "session/keep_alive.h"
#include "session/migrate_request.h"
#include "sink_fixture.h"
#include "support/buffer_helpers.h"
#include "support/log_capture.h"
#include "support/soiled_pool.h"

namespace {

constexpr int64_t kMs = 1000;

// A keep-alive of 90 message bytes: the statistics words count up from 0x01010101 by
// 0x01010101, the echo at 84 is DE AD BE EF, the value at 88 is 55 66.
bytes_t keep_alive_message() {
  // session_message puts 12 bytes ahead of the body, so the 18 words fill offsets 12 to 83 and the
  // six bytes after them start at 84: 12 + 72 + 6 = 90.
  bytes_t body;
  for (uint32_t i = 1; i <= 18; ++i) {
    const bytes_t word = le32(0x01010101u * i);
    body.insert(body.end(), word.begin(), word.end());
  }
  for (uint8_t b : {0xDE, 0xAD, 0xBE, 0xEF, 0x55, 0x66}) body.push_back(b);
  return session_message(V2_KEEP_ALIVE, body);
}

using SinkMessages = SinkTest;

// The advances add up: the third step comes 2501 ms after the first reply. It is long only because
// the short reply at 2500 ms does not restart the interval.
TEST_F(SinkMessages, KeepAliveReplyIsLongEvery2501Ms) {
  struct step {
    const char* name;
    int64_t advance_ms;
    uint32_t length;
  };
  const step steps[] = {
      {"first", 0, 1304},
      {"2500 ms after the long one", 2500, 63},
      {"2501 ms after the long one", 1, 1304},
      {"right after", 0, 63},
  };
  for (const step& s : steps) {
    // Fills the pool's buffers with junk before each exchange, as a fresh buffer could be zero
    // already and hide a byte the reply forgot to set.
    soil(*sink->pool());
    clock.advance(s.advance_ms * kMs);
    const bytes_t reply = exchange(keep_alive_message());
    ASSERT_EQ(s.length, reply.size()) << s.name;

    NetSendStats net;
    ArqSendStats arq;
    sink->get_send_stats(&net, &arq, nullptr, nullptr);
    bytes_t expected(s.length, 0);  // every byte not written is zero, not the buffer's 0xAA
    SessionReply::make(V2_KEEP_ALIVE, V2_RESULT_OK, s.length).write(expected.data());
    net.write(expected.data() + 16);
    arq.write(expected.data() + 36);
    // Only the four echo bytes come back. The 55 66 behind them does not: offsets 60 to 62 of the
    // short reply are expected to be zero.
    for (unsigned i = 0; i < 4; ++i) expected[56 + i] = keep_alive_message()[84 + i];
    EXPECT_EQ(expected, reply) << s.name;
  }
}

TEST_F(SinkMessages, KeepAliveReplyHeaderBytes) {
  const bytes_t reply = exchange(keep_alive_message());
  ASSERT_EQ(1304u, reply.size());
  // Little-endian words: the length 1304 is 0x0518, hence 18 05 00 00, then come the id 0x64 and
  // the result 0.
  EXPECT_EQ(hex("1E 11 4A BF 18 05 00 00 64 00 00 00 00 00 00 00"),
            bytes_t(reply.begin(), reply.begin() + 16));
  EXPECT_EQ(hex("DE AD BE EF 00 00 00"), bytes_t(reply.begin() + 56, reply.begin() + 63));
}

TEST_F(SinkMessages, KeepAliveStoresTheReceiversFiguresAndIsActivity) {
  clock.advance(30 * 1000 * kMs);
  exchange(keep_alive_message());
  NetRecvStats net;
  ArqRecvStats arq;
  EXPECT_TRUE(sink->get_recv_stats(&net, &arq));
  // Word n of the message is n times 0x01010101, so each value names the word it was read from:
  // the network figures end with word 10 and the ARQ ones run from 11 to 18.
  EXPECT_EQ(0x02020202u, net.dropped);
  EXPECT_EQ(0x05050505u, net.packet_rate);
  EXPECT_EQ(0x0A0A0A0Au, net.word9);
  EXPECT_EQ(0x0B0B0B0Bu, arq.dropped);
  EXPECT_EQ(0x12121212u, arq.duplicate);
  QoSSettings s;
  EXPECT_TRUE(sink->get_qos_settings(s));
  EXPECT_EQ(0x06060606u, s.jitter);  // the receiver's jitter stands in for the sender's

  // Activity: 40 s after the keep-alive (70 s after start) the session is still alive.
  clock.advance(40 * 1000 * kMs);
  sink->check_connection_status(boost::system::error_code());
  EXPECT_EQ(0, handler.fatal_errors.load());
  // life_time runs from the start to the last activity, in seconds, so it stays at 30 although the
  // clock is at 70.
  EXPECT_EQ(30, sink->life_time());
}

TEST_F(SinkMessages, KeepAliveBeforeTheSessionRunsIsIgnored) {
  auto idle = std::make_shared<test_network_sink>(&handler, io);
  auto idle_channel = std::make_shared<recording_channel>();
  ASSERT_TRUE(idle->init_network(idle_channel));
  log_capture log;
  auto in = recording_channel::incoming(keep_alive_message());
  EXPECT_EQ(nullptr, idle_channel->deliver(in.get()));
  EXPECT_EQ(0, in->refcount.load());
  EXPECT_TRUE(log.contains(
      "[W] network_sink::on_qirx_message id = node-1 V2_KEEP_ALIVE while not connected. ignored"));
  idle->stop();
}

TEST_F(SinkMessages, KeepAliveWithoutABufferIsNotAnswered) {
  // With the pool's buffers all claimed, the sink can get none for the reply; it has to log that
  // and leave the message unanswered.
  const auto held = claim_all(*sink->pool());
  log_capture log(4);
  EXPECT_TRUE(exchange(keep_alive_message()).empty());
  EXPECT_TRUE(log.contains("[E] network_sink::on_qirx_message - V2_KEEP_ALIVE - NO BUFFERS!!"));
  release_all(held);
}

// Reasons 0, 1 and 2 have stop reasons of their own, while 7 and a missing reason byte both give
// 1. Each row builds its own session, since the stop ends it.
TEST(SinkStop, ReasonTable) {
  struct row {
    const char* name;
    bytes_t body;
    int32_t stop_reason;
  };
  const row rows[] = {
      {"reason 0", {0}, 13}, {"reason 1", {1}, 8},      {"reason 2", {2}, 9},
      {"reason 7", {7}, 1},  {"no reason byte", {}, 1},
  };
  for (const row& r : rows) {
    fake_clock clock(SinkTest::kStart);
    sink_session session;
    const auto& sink = session.sink;
    const auto& channel = session.channel;
    const auto& handler = session.handler;

    auto in = recording_channel::incoming(session_message(V2_STOP, r.body));
    EXPECT_EQ(nullptr, channel->deliver(in.get())) << r.name;
    EXPECT_EQ(0, in->refcount.load()) << r.name;
    EXPECT_EQ(r.stop_reason, sink->stop_reason()) << r.name;
    EXPECT_EQ(1, handler.fatal_errors.load()) << r.name;
    EXPECT_TRUE(sink->stopped()) << r.name;
    EXPECT_EQ(1, channel->stops.load()) << r.name;
    EXPECT_EQ(data_sink::kIdle, sink->state()) << r.name;

    // After the stop a time-out reports nothing more.
    clock.advance(60 * 1000 * kMs);
    sink->check_connection_status(boost::system::error_code());
    EXPECT_EQ(1, handler.fatal_errors.load()) << r.name;
  }
}

// The reply is the 16-byte header alone, with the verdict in its last word: 0 when the handler
// agrees, 4 when it refuses or there is none. The id repeats the request's, 0x68 for pause and
// 0x69 for resume.
TEST_F(SinkMessages, PauseAndResumeCarryTheHandlersVerdict) {
  struct row {
    const char* name;
    uint32_t id;
    bool answer;
    const char* reply;
  };
  const row rows[] = {
      {"pause agreed", V2_PAUSE, true, "1E 11 4A BF 10 00 00 00 68 00 00 00 00 00 00 00"},
      {"pause refused", V2_PAUSE, false, "1E 11 4A BF 10 00 00 00 68 00 00 00 04 00 00 00"},
      {"resume agreed", V2_RESUME, true, "1E 11 4A BF 10 00 00 00 69 00 00 00 00 00 00 00"},
      {"resume refused", V2_RESUME, false, "1E 11 4A BF 10 00 00 00 69 00 00 00 04 00 00 00"},
  };
  for (const row& r : rows) {
    handler.pause_answer = handler.resume_answer = r.answer;
    soil(*sink->pool());
    EXPECT_EQ(hex(r.reply), exchange(session_message(r.id))) << r.name;
  }
  EXPECT_EQ(2, handler.pauses.load());
  EXPECT_EQ(2, handler.resumes.load());

  // Without a handler every request is refused.
  sink->set_handler(nullptr);
  EXPECT_EQ(hex("1E 11 4A BF 10 00 00 00 68 00 00 00 04 00 00 00"),
            exchange(session_message(V2_PAUSE)));
}

// The round trip lands at offset 40 and the latency at 44, as 12 bytes of header and 28 of filler
// come first. The filler is not zero, so a read from a wrong offset shows.
bytes_t update_qos(uint32_t round_trip, uint32_t max_latency) {
  bytes_t body(28, 0x77);
  for (uint32_t v : {round_trip, max_latency}) {
    const bytes_t w = le32(v);
    body.insert(body.end(), w.begin(), w.end());
  }
  return session_message(V2_UPDATE_QOS, body);
}

TEST_F(SinkMessages, UpdateQosSetsRoundTripAndLatency) {
  EXPECT_EQ(hex("1E 11 4A BF 10 00 00 00 6D 00 00 00 00 00 00 00"),
            exchange(update_qos(40, 300)));
  QoSSettings s;
  ASSERT_TRUE(sink->sender()->query_qos(s));
  // The stored rtt is twice the value sent, 40 giving 80, while the latency is taken as it is.
  EXPECT_EQ(80u, s.rtt);
  EXPECT_EQ(300u, s.max_latency);
  const auto updates = handler.qos_updates();
  ASSERT_EQ(1u, updates.size());
  EXPECT_EQ(s, updates[0]);
}

bytes_t histogram(uint32_t count, const std::vector<uint16_t>& values) {
  bytes_t body = le32(count);
  for (uint16_t v : values) {
    body.push_back(static_cast<uint8_t>(v));
    body.push_back(static_cast<uint8_t>(v >> 8));
  }
  return session_message(V2_ARQ_HISTOGRAM, body);
}

// The rows share one sink and their order matters: the first stores three values, the next four
// must leave them in place, and the last, a valid count of zero, clears them.
TEST_F(SinkMessages, HistogramReplacesTheLastOneWhenItFits) {
  struct row {
    const char* name;
    bytes_t message;
    std::vector<uint16_t> after;
  };
  const std::vector<uint16_t> three{1, 0x0203, 0xFFFF};
  // The huge counts test the length check against overflow: 0x80000000 values of two bytes come to
  // 0 in 32 bits, which would seem to fit.
  const row rows[] = {
      {"three values", histogram(3, three), three},
      {"count past the datagram", histogram(4, three), three},
      {"count 0x80000000", histogram(0x80000000u, three), three},
      {"count 0xFFFFFFFF", histogram(0xFFFFFFFFu, three), three},
      {"no count", session_message(V2_ARQ_HISTOGRAM, {1, 0, 0}), three},
      {"empty", histogram(0, {}), {}},
  };
  for (const row& r : rows) {
    EXPECT_TRUE(exchange(r.message).empty()) << r.name;
    std::vector<uint16_t> got;
    unsigned latency = 0;
    sink->get_recovery_histogram(got, latency);
    EXPECT_EQ(r.after, got) << r.name;
  }
}

// A migration request: value 0x01020304, flag 1, value2 -2, value3 9, then the name
// length, a block of `block` bytes ahead of the name, the new SSRC 0xA1B2C3D4 and the name.
bytes_t migrate(const std::string& name, uint8_t block = 4, int name_length = -1) {
  // These ten bytes follow the 12-byte header, so the name length is at 22, the block size at 24,
  // the SSRC at 25 and the name at 25 plus the block size.
  bytes_t body = hex("04 03 02 01 01 FE FF FF FF 09");
  // A negative name_length means the true size; another value lets the message claim a length it
  // does not have.
  const uint16_t n =
      name_length < 0 ? static_cast<uint16_t>(name.size()) : static_cast<uint16_t>(name_length);
  body.push_back(static_cast<uint8_t>(n));
  body.push_back(static_cast<uint8_t>(n >> 8));
  body.push_back(block);
  const bytes_t ssrc = hex("D4 C3 B2 A1");
  body.insert(body.end(), ssrc.begin(), ssrc.end());
  // The block size includes the SSRC's four bytes: a block of 9 gets five filler bytes, and one of
  // 4 gets none.
  body.resize(body.size() + (block > 4 ? block - 4 : 0), 0xEE);
  body.insert(body.end(), name.begin(), name.end());
  return session_message(V2_MIGRATE_REQUEST, body);
}

bytes_t with_block(bytes_t m, uint8_t block) {
  m[24] = block;
  return m;
}

// In a message with no slack this cuts into the last field: migrate("") ends with the SSRC, which
// is then a byte short.
bytes_t without_last(bytes_t m) {
  m.pop_back();
  return m;
}

// The outcome depends on how far the request can be read. Without a whole SSRC there is no answer.
// If the name or block runs past the datagram, the answer is result 1 and the session keeps its
// SSRC. A name that is too long or holds a NUL also gives 1, but the new SSRC is taken. Only with
// a good name is the handler asked, and its refusal gives result 4.
TEST(SinkMigrate, Cases) {
  struct row {
    const char* name;
    bytes_t message;
    bool handler_answer;
    const char* reply;  // empty: no answer
    bool handler_asked;
    bool ssrc_changes;
  };
  const std::string long_name(1024, 'n');
  // Replies are 25 bytes (0x19): the header, the handler's value at 16 (42 is 2A, or 0 if not
  // agreed), then value2 and value3 from the request, sent back even on failure. The 1024-byte
  // name is claimed over only 100 real bytes, yet the SSRC changes, so its length is turned down
  // before it is measured against the datagram.
  const row rows[] = {
      {"agreed", migrate("next.ts"), true,
       "1E 11 4A BF 19 00 00 00 7C 00 00 00 00 00 00 00 2A 00 00 00 FE FF FF FF 09", true, true},
      {"refused", migrate("next.ts"), false,
       "1E 11 4A BF 19 00 00 00 7C 00 00 00 04 00 00 00 00 00 00 00 FE FF FF FF 09", true, true},
      {"block of 9 before the name", migrate("next.ts", 9), true,
       "1E 11 4A BF 19 00 00 00 7C 00 00 00 00 00 00 00 2A 00 00 00 FE FF FF FF 09", true, true},
      {"name of 1024 bytes", migrate(long_name.substr(0, 100), 4, 1024), true,
       "1E 11 4A BF 19 00 00 00 7C 00 00 00 01 00 00 00 00 00 00 00 FE FF FF FF 09", false, true},
      {"NUL in the name", migrate(std::string("ne\0t.ts", 7)), true,
       "1E 11 4A BF 19 00 00 00 7C 00 00 00 01 00 00 00 00 00 00 00 FE FF FF FF 09", false, true},
      {"name past the datagram", migrate("next.ts", 4, 8), true,
       "1E 11 4A BF 19 00 00 00 7C 00 00 00 01 00 00 00 00 00 00 00 FE FF FF FF 09", false,
       false},
      {"block past the datagram", with_block(migrate("next.ts"), 200), true,
       "1E 11 4A BF 19 00 00 00 7C 00 00 00 01 00 00 00 00 00 00 00 FE FF FF FF 09", false,
       false},
      {"no SSRC", without_last(migrate("")), true, "", false, false},
  };
  for (const row& r : rows) {
    fake_clock clock(SinkTest::kStart);
    sink_session session;
    const auto& sink = session.sink;
    const auto& channel = session.channel;
    auto& handler = session.handler;
    handler.migrate_answer = r.handler_answer;
    handler.migrate_reply_value = 42;
    handler.migrate_token = 99;
    soil(*sink->pool());

    auto in = recording_channel::incoming(r.message);
    CBuffer* answer = channel->deliver(in.get());
    EXPECT_EQ(0, in->refcount.load()) << r.name;
    EXPECT_EQ(hex(r.reply), answer ? message_of(answer) : bytes_t()) << r.name;
    if (answer) answer->release();

    const auto migrations = handler.migrations();
    ASSERT_EQ(r.handler_asked ? 1u : 0u, migrations.size()) << r.name;
    if (r.handler_asked) {
      EXPECT_EQ("next.ts", migrations[0].name) << r.name;
      EXPECT_EQ(0x01020304u, migrations[0].value) << r.name;
      EXPECT_TRUE(migrations[0].flag) << r.name;
      EXPECT_EQ(-2, migrations[0].value2) << r.name;
      EXPECT_EQ(9, migrations[0].value3) << r.name;
    }
    const uint32_t ssrc = r.ssrc_changes ? 0xA1B2C3D4u : 0x11223344u;
    EXPECT_EQ(ssrc, channel->getSSRC()) << r.name;
    EXPECT_EQ(ssrc, sink->media_ssrc()) << r.name;
    // The token follows the handler's answer; a refused or unread request leaves it 0.
    const uint32_t token = !r.ssrc_changes ? 7 : r.handler_asked && r.handler_answer ? 99 : 0;
    EXPECT_EQ(token, sink->source_token()) << r.name;
  }
}

// A handler that answers once it has opened the file, off the I/O pool: the request gets no
// answer within the call, its repeats are not acted on again, and the answer goes out
// through the channel (which keeps it for later repeats) when it comes.
TEST(SinkMigrate, AnAnswerGivenLaterGoesOutThroughTheChannel) {
  fake_clock clock(SinkTest::kStart);
  sink_session session;
  auto& handler = session.handler;
  handler.migrate_answer = true;
  handler.migrate_reply_value = 42;
  handler.migrate_token = 99;
  handler.hold_migrate_answers = true;
  // Each call builds the same request with the same default sequence, which makes the second one a
  // repeat and not a new request.
  const auto deliver = [&] {
    auto in = recording_channel::incoming(migrate("next.ts"));
    return session.channel->deliver(in.get());
  };
  const auto answers = [&] {
    std::vector<bytes_t> out;
    for (const auto& sent : session.channel->sends()) {
      if (sent.kind == MSG_REPLY_RESEND) out.push_back(sent.message);
    }
    return out;
  };

  EXPECT_EQ(deliver(), nullptr);
  EXPECT_EQ(deliver(), nullptr);  // the repeat, while the file opens
  EXPECT_EQ(handler.migrations().size(), 1u);
  EXPECT_TRUE(answers().empty());
  // The switch waits for the handler's answer: until then the old SSRC is in force.
  EXPECT_EQ(0x11223344u, session.sink->media_ssrc());

  handler.release_migrate_answers();
  EXPECT_EQ(answers(), std::vector<bytes_t>{hex(
                           "1E 11 4A BF 19 00 00 00 7C 00 00 00 00 00 00 00 2A 00 00 00 FE FF FF "
                           "FF 09")});
  EXPECT_EQ(0xA1B2C3D4u, session.sink->media_ssrc());
  EXPECT_EQ(99u, session.sink->source_token());
  EXPECT_EQ(deliver(), nullptr);  // the channel answers it from what it keeps
  EXPECT_EQ(handler.migrations().size(), 1u);
}

// A request the handler does not take (the session's last one is still in work, or the
// server has too many) is as if it had not come: no answer, its reply buffer back in the
// pool, the SSRC kept, and its repeat offered again; the repeats of the request in work
// stay dropped.
TEST(SinkMigrate, ARequestNotTakenIsAsIfItHadNotCome) {
  struct step {
    uint32_t seq;
    bool taken;
    int asked;        // the handler's migrations so far
    bool answer;      // answered within the call, ok
    bool ssrc_taken;  // the session has the requests' SSRC afterwards
    unsigned in_use;  // the sink's buffers held afterwards
  };
  struct row {
    const char* name;
    bool hold_answers;
    std::vector<step> steps;
  };
  // In the first row sequence 1 is offered three times until it is taken, and its fourth arrival
  // is not offered. In the second the taken request holds one reply buffer throughout; its repeat
  // leaves the asked count at 2, while sequence 2, refused before, is offered again and raises it
  // to 3.
  const row rows[] = {
      {"refused, then its repeat once there is room",
       false,
       {{1, false, 1, false, false, 0},
        {1, false, 2, false, false, 0},
        {1, true, 3, true, true, 0},
        {1, true, 3, false, true, 0}}},
      {"a fresh request while one is in work",
       true,
       {{1, true, 1, false, false, 1},
        {2, false, 2, false, false, 1},
        {1, true, 2, false, false, 1},
        {2, false, 3, false, false, 1}}},
  };
  for (const row& r : rows) {
    fake_clock clock(SinkTest::kStart);
    sink_session session;
    auto& handler = session.handler;
    handler.migrate_answer = true;
    handler.hold_migrate_answers = r.hold_answers;
    for (std::size_t i = 0; i < r.steps.size(); ++i) {
      const step& s = r.steps[i];
      handler.take_migrations = s.taken;
      auto in = recording_channel::incoming(migrate("next.ts"), 0, s.seq);
      CBuffer* answer = session.channel->deliver(in.get());
      EXPECT_EQ(s.answer, answer != nullptr) << r.name << ", step " << i;
      if (answer) answer->release();
      EXPECT_EQ(s.asked, static_cast<int>(handler.migrations().size()))
          << r.name << ", step " << i;
      EXPECT_EQ(s.in_use, buffers_in_use(*session.sink->pool())) << r.name << ", step " << i;
      EXPECT_EQ(s.ssrc_taken ? 0xA1B2C3D4u : 0x11223344u, session.sink->media_ssrc())
          << r.name << ", step " << i;
    }
    handler.release_migrate_answers();
    // Only a request that was taken is answered late: one send in the second row, though four
    // messages came, and none in the first, which was answered within the call.
    EXPECT_EQ(r.hold_answers ? 1u : 0u, session.channel->sends().size()) << r.name;
    EXPECT_EQ(0u, buffers_in_use(*session.sink->pool())) << r.name;
  }
}

TEST_F(SinkMessages, UnexpectedIdsAreLoggedAndNotAnswered) {
  log_capture log(3);
  for (uint32_t id : {101u, 102u, 106u, 110u, 114u, 125u}) {
    log.clear();
    EXPECT_TRUE(exchange(session_message(id, bytes_t(20, 0))).empty()) << id;
    EXPECT_TRUE(log.contains("[W] network_sink::on_qirx_message unexpected message!! id=" +
                             std::to_string(id)))
        << id;
  }
  EXPECT_EQ(0, handler.fatal_errors.load());
}

// Each message one byte short of what its id needs: no answer and nothing changed.
TEST_F(SinkMessages, MessagesOneByteShortChangeNothing) {
  // Gives the sink known figures first, at time 0, so a message wrongly acted on has something to
  // change.
  exchange(histogram(1, {5}));
  exchange(keep_alive_message());
  const auto cut = without_last;
  struct row {
    const char* name;
    bytes_t message;
  };
  // The histogram count of zero would clear the stored 5 if it were whole; cut to three bytes it
  // must not. The pause is built with no body, so its cut goes into the header itself.
  const row rows[] = {
      {"keep-alive", cut(keep_alive_message())},
      {"update qos", cut(update_qos(40, 300))},
      {"histogram", cut(histogram(2, {1, 2}))},
      {"histogram count", cut(session_message(V2_ARQ_HISTOGRAM, le32(0)))},
      {"migrate", cut(migrate(""))},
      {"pause", cut(session_message(V2_PAUSE))},
      {"multicast answer", cut(session_message(V2_CONFIG_MULTICAST, le32(1)))},
  };
  NetRecvStats net_before;
  sink->get_recv_stats(&net_before, nullptr);
  QoSSettings qos_before;
  sink->sender()->query_qos(qos_before);
  sink->configure_multicast("239.0.0.1", 5000);
  for (const row& r : rows) {
    // Three seconds pass before each message, so one counted as activity would lift life_time from
    // 0 to at least 3.
    clock.advance(3000 * kMs);
    EXPECT_TRUE(exchange(r.message).empty()) << r.name;
    std::vector<uint16_t> h;
    unsigned latency;
    sink->get_recovery_histogram(h, latency);
    EXPECT_EQ(std::vector<uint16_t>{5}, h) << r.name;
    NetRecvStats net;
    sink->get_recv_stats(&net, nullptr);
    EXPECT_EQ(net_before, net) << r.name;
    QoSSettings qos;
    sink->sender()->query_qos(qos);
    EXPECT_EQ(qos_before, qos) << r.name;
    EXPECT_EQ(0x11223344u, sink->media_ssrc()) << r.name;
    EXPECT_TRUE(sink->multicast()) << r.name;
    EXPECT_EQ(0, sink->life_time()) << r.name << ": not activity";
  }
  EXPECT_EQ(0, handler.pauses.load());
  EXPECT_TRUE(handler.qos_updates().empty());
  EXPECT_EQ(0, handler.fatal_errors.load());
}

TEST_F(SinkMessages, AnswersToTheSinksMessagesAreActivity) {
  log_capture log(1);
  clock.advance(5 * 1000 * kMs);
  auto answer = recording_channel::incoming(session_message(V2_SOURCE_INFO, le32(0)));
  channel->deliver_reply(answer.get());
  EXPECT_EQ(0, answer->refcount.load());
  EXPECT_EQ(5, sink->life_time());
  EXPECT_TRUE(log.contains("[D] network_sink::on_qirx_reply V2_SOURCE_INFO id = node-1"));

  clock.advance(5 * 1000 * kMs);
  auto other = recording_channel::incoming(session_message(V2_PAUSE, le32(0)));
  channel->deliver_reply(other.get());
  EXPECT_EQ(0, other->refcount.load());
  // Now at 10 s, yet still 5: an answer with an id the sink does not expect is logged and not
  // counted as activity.
  EXPECT_EQ(5, sink->life_time());
  EXPECT_TRUE(log.contains("[W] network_sink::on_qirx_reply unexpected message!! id=104"));
}

}  // namespace
