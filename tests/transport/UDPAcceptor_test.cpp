#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include <boost/asio/error.hpp>
#include <boost/asio/executor_work_guard.hpp>

#include "support/log_capture.h"
#include "transport/RtpHeader.h"
#include "transport/UDPAcceptor.h"
#include "transport/UDPSendRecv.h"
#include "recording_handler.h"
#include "recording_network.h"

using namespace std::chrono_literals;

namespace {

// The request front's part, recorded: what each call got, and an answer of its choosing.
class TestAcceptorHandler : public UDPAcceptorHandler {
 public:
  struct call {
    bytes request;  // header in host order
    udp_endpoint source;
    unsigned socket_index;
  };
  using answer_fn = std::function<CBuffer*(CBuffer* request, const udp_endpoint& source,
                                           unsigned socket_index, keep& keep_for)>;

  answer_fn answer;

  CBuffer* on_udp_acceptor_message(CBuffer* request, udp_endpoint source, unsigned socket_index,
                                   keep& keep_for) override {
    EXPECT_EQ(keep::full, keep_for);
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_calls.push_back({contents(request), source, socket_index});
    }
    m_changed.notify_all();
    return answer ? answer(request, source, socket_index, keep_for) : nullptr;
  }

  std::vector<call> calls() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_calls;
  }
  bool wait_calls(size_t n, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] { return m_calls.size() >= n; });
  }

 private:
  mutable std::mutex m_mutex;
  mutable std::condition_variable m_changed;
  std::vector<call> m_calls;
};

const bytes kBody{0xB0, 0xB1};
const udp_endpoint kSource{boost::asio::ip::make_address_v4("10.1.2.3"), 5000};
constexpr uint32_t kSsrc = 0x11223344;

// A session request as it arrives: kind 1 and a 12-byte record behind the header.
bytes request(uint32_t seq, uint32_t ssrc = kSsrc) {
  return wire_header(0x60, MSG_REQUEST_RESEND, seq, ssrc) + bytes(12, 0xEE);
}

class AcceptorTest : public ::testing::Test {
 protected:
  using keep_mode = UDPAcceptorHandler::keep;
  static constexpr unsigned kPoolSize = 64 + UDPAcceptor::kMaxFullKeeps;

  AcceptorTest() {
    handler->answer = [this](CBuffer*, const udp_endpoint&, unsigned, keep_mode&) {
      return make_buffer(*pool, bytes(12) + kBody);
    };
    acceptor->start();
  }

  void TearDown() override {
    stop_io();
    acceptor->stop();
    net->stop();
    acceptor.reset();
    io.reset();  // pending clear timers let go of the acceptor and its answers
    EXPECT_EQ(0u, net_test::buffers_in_use(*pool));
  }

  void deliver(const bytes& data, unsigned socket_index = 1, udp_endpoint source = kSource,
               boost::system::error_code error = {}) {
    CBuffer* buf = make_buffer(*pool, data);
    acceptor->handleReceive(error, static_cast<unsigned>(data.size()), buf, socket_index, source);
  }

  void run_io() {
    m_runner = std::thread([this] {
      auto work = boost::asio::make_work_guard(*io);
      io->run();
    });
  }
  void stop_io() {
    if (!m_runner.joinable()) return;
    io->stop();
    m_runner.join();
  }

  std::unique_ptr<boost::asio::io_context> io = std::make_unique<boost::asio::io_context>();
  std::shared_ptr<CBufferPool> pool = net_test::make_pool(kPoolSize);
  std::shared_ptr<RecordingNetwork> net = std::make_shared<RecordingNetwork>(*io, pool);
  std::shared_ptr<TestAcceptorHandler> handler = std::make_shared<TestAcceptorHandler>();
  std::shared_ptr<UDPAcceptor> acceptor = std::make_shared<UDPAcceptor>(*io, handler, net);

 private:
  std::thread m_runner;
};

}  // namespace

TEST_F(AcceptorTest, RefusesWhatCannotOpenASession) {
  log_capture log;
  const auto aborted = make_error_code(boost::asio::error::operation_aborted);
  const bytes full = request(1);
  struct row {
    bytes data;
    boost::system::error_code error;
    std::string line;
  };
  // clang-format off
  const row rows[] = {
      {bytes(full.begin(), full.end() - 1), {},
       "[I] UDPAcceptor::handleReceive - error = packet too small, size= 23"},
      {bytes(11, 0x80), {}, "[I] UDPAcceptor::handleReceive - error = packet too small, size= 11"},
      {request(1), aborted,
       "[W] UDPAcceptor::handleReceive - ERROR - value=" + std::to_string(aborted.value()) +
           " message=" + aborted.message()},
      {wire_header(0x61, MSG_REQUEST_RESEND, 1, kSsrc) + bytes(12),
       {},
       "[I] UDPAcceptor::handleReceive - INCORRECT PAYLOAD TYPE - port 0"},
      {wire_header(0xE1, MSG_REQUEST_RESEND, 1, kSsrc) + bytes(12),
       {},
       "[I] UDPAcceptor::handleReceive - INCORRECT PAYLOAD TYPE - port 0"},
      {wire_header(0x60, MSG_REQUEST, 1, kSsrc) + bytes(12),
       {},
       "[I] UDPAcceptor::handleReceive - UNEXPECTED MSG TYPE 2"},
      {wire_header(0x60, MSG_ONE_WAY, 1, kSsrc) + bytes(12),
       {},
       "[I] UDPAcceptor::handleReceive - UNEXPECTED MSG TYPE 0"},
      // kind 1 written big-endian
      {bytes{0x80, 0x60, 0x00, 0x01, 0x01, 0x00, 0x00, 0x00, 0x44, 0x33, 0x22, 0x11} + bytes(12),
       {},
       "[I] UDPAcceptor::handleReceive - UNEXPECTED MSG TYPE 256"},
  };
  // clang-format on
  for (const row& r : rows) {
    log.clear();
    deliver(r.data, 1, kSource, r.error);
    EXPECT_TRUE(log.contains(r.line)) << r.line;
  }
  // Longer than the buffer that holds it.
  CBuffer* buf = make_buffer(*pool, request(1));
  acceptor->handleReceive({}, 1453, buf, 1, kSource);
  EXPECT_TRUE(log.contains(
      "[W] UDPAcceptor::handleReceive - error = packet too big, size= 1453, buffer=1452"));

  EXPECT_TRUE(handler->calls().empty());
  EXPECT_EQ(0u, net->count());
}

TEST_F(AcceptorTest, AnswersANewRequestThroughItsHandler) {
  log_capture log;
  deliver(request(0x0A), 1);
  EXPECT_TRUE(
      log.contains("[D] UDPAcceptor::handleReceive - from 10.1.2.3:5000 via 1 ssrc 287454020"));

  auto calls = handler->calls();
  ASSERT_EQ(1u, calls.size());
  const RtpHeader got(calls[0].request.data());
  EXPECT_EQ(MSG_REQUEST_RESEND, got.msg_type());
  EXPECT_EQ(0x0Au, got.msg_seq());
  EXPECT_EQ(kSsrc, got.ssrc());
  EXPECT_EQ(24u, calls[0].request.size());
  EXPECT_EQ(kSource, calls[0].source);
  EXPECT_EQ(1u, calls[0].socket_index);

  auto sent = net->sent();
  ASSERT_EQ(1u, sent.size());
  EXPECT_EQ(
      (bytes{0x80, 0x60, 0x03, 0x00, 0x0A, 0x00, 0x00, 0x00, 0x44, 0x33, 0x22, 0x11, 0xB0, 0xB1}),
      sent[0].data);
  EXPECT_EQ(kSource, sent[0].remote);
  EXPECT_EQ(1u, sent[0].socket_index);
}

TEST_F(AcceptorTest, RepeatsGetTheKeptAnswerPerSenderSsrcAndSocket) {
  deliver(request(1), 1);
  const bytes first = net->sent().at(0).data;
  const udp_endpoint other_port{kSource.address(), 5001};
  struct row {
    bytes data;
    unsigned socket_index;
    udp_endpoint source;
    bool new_request;
  };
  const row rows[] = {
      {request(1), 1, kSource, false},
      {request(2), 1, kSource, false},  // the number is not part of the key
      {request(1), 0, kSource, true},
      {request(1, 0x55667788), 1, kSource, true},
      {request(1), 1, other_port, true},
  };
  size_t calls = 1;
  for (const row& r : rows) {
    deliver(r.data, r.socket_index, r.source);
    calls += r.new_request ? 1 : 0;
    EXPECT_EQ(calls, handler->calls().size());
    if (!r.new_request) {
      EXPECT_EQ(first, net->sent().back().data);
    }
  }
  EXPECT_EQ(6u, net->count());
}

TEST_F(AcceptorTest, WithoutAnAnswerNothingIsSentOrKept) {
  handler->answer = nullptr;
  deliver(request(1));
  deliver(request(1));
  EXPECT_EQ(2u, handler->calls().size());
  EXPECT_EQ(0u, net->count());
}

TEST_F(AcceptorTest, AStoppedAcceptorReleasesDatagramsUnread) {
  acceptor->stop();
  log_capture log;
  deliver(request(1));
  deliver(bytes(3));
  EXPECT_TRUE(log.lines().empty());
  EXPECT_TRUE(handler->calls().empty());
  EXPECT_EQ(0u, net->count());
}

TEST_F(AcceptorTest, AGoneHandlerAnswersNothing) {
  handler.reset();
  deliver(request(1));
  EXPECT_EQ(0u, net->count());
}

// Refusals from new SSRCs on several I/O threads at once, for a little longer than an answer
// is kept, so that entries expire on the I/O thread while others are being kept: the full
// keeps never pass their bound, and every one is let go again.
TEST_F(AcceptorTest, RefusalsOnManyThreadsStayWithinTheBound) {
  constexpr int kThreads = 4;
  run_io();
  const auto until = std::chrono::steady_clock::now() + UDPAcceptor::kKeep + 300ms;
  // The pool holds the full keeps and 64 more: the threads' requests and answers in
  // flight never need that many, so a buffer lacking means the keeps went past their bound.
  std::atomic<size_t> lacking{0};
  std::vector<std::thread> senders;
  for (int t = 0; t < kThreads; ++t) {
    senders.emplace_back([&, t] {
      for (uint32_t i = 0; std::chrono::steady_clock::now() < until; ++i) {
        const bytes data = request(1, (static_cast<uint32_t>(t) << 24) + i);
        CBuffer* buf = make_buffer(*pool, data);
        if (!buf) {
          ++lacking;
          continue;
        }
        acceptor->handleReceive({}, static_cast<unsigned>(data.size()), buf, 1, kSource);
      }
    });
  }
  for (auto& s : senders) s.join();
  EXPECT_EQ(0u, lacking.load());
  EXPECT_EQ(handler->calls().size(), net->count()) << "every refusal is answered";
  EXPECT_LE(net_test::buffers_in_use(*pool), UDPAcceptor::kMaxFullKeeps);
}

// Repeats the request every 10 ms until it reaches the handler again: how long the answer
// was kept. Every repeat until then gets the kept answer.
class AcceptorKeepTest : public AcceptorTest,
                         public ::testing::WithParamInterface<UDPAcceptorHandler::keep> {
 protected:
  std::chrono::milliseconds kept_for() {
    run_io();
    const auto began = std::chrono::steady_clock::now();  // before the clear timer is armed
    deliver(request(1));
    const bytes answer = net->sent().at(0).data;
    while (handler->calls().size() < 2 && std::chrono::steady_clock::now() - began < 6s) {
      handler->wait_calls(2, 10ms);
      deliver(request(1));
    }
    const auto elapsed = std::chrono::steady_clock::now() - began;
    const auto sent = net->sent();
    for (size_t i = 0; i + 1 < sent.size(); ++i) EXPECT_EQ(answer, sent[i].data);
    return std::chrono::duration_cast<std::chrono::milliseconds>(elapsed);
  }
};

TEST_P(AcceptorKeepTest, KeepsAnswersFor3000MsOr150MsWhenAChannelKeepsThemToo) {
  const keep_mode how = GetParam();
  handler->answer = [&](CBuffer*, const udp_endpoint&, unsigned, keep_mode& keep_for) {
    keep_for = how;
    return make_buffer(*pool, bytes(12) + kBody);
  };
  EXPECT_GE(kept_for(), how == keep_mode::brief ? 150ms : 3000ms);
}

INSTANTIATE_TEST_SUITE_P(ShortAndLong, AcceptorKeepTest,
                         ::testing::Values(UDPAcceptorHandler::keep::full,
                                           UDPAcceptorHandler::keep::brief));

TEST_F(AcceptorTest, AnAnswerNotToBeKeptIsSentAndItsRepeatAnsweredAfresh) {
  handler->answer = [&](CBuffer*, const udp_endpoint&, unsigned, keep_mode& keep_for) {
    keep_for = keep_mode::none;
    return make_buffer(*pool, bytes(12) + kBody);
  };
  for (int i = 0; i < 3; ++i) deliver(request(1));
  EXPECT_EQ(3u, handler->calls().size());
  EXPECT_EQ(3u, net->count());
  EXPECT_EQ(0u, net_test::buffers_in_use(*pool)) << "nothing kept";
}

// A sender that changes its SSRC with every request meets a new key each time: only so many
// answers are kept the full 3 s, so the flood cannot hold buffers without bound. The answers
// past that still go out, and an accepted session's brief keep is always made.
TEST_F(AcceptorTest, KeepsABoundedNumberOfAnswersFor3000Ms) {
  log_capture log;
  const uint32_t flood = UDPAcceptor::kMaxFullKeeps + 20;
  for (uint32_t i = 0; i < flood; ++i) deliver(request(1, 0x70000000 + i));
  EXPECT_EQ(flood, net->count()) << "every request is answered";
  EXPECT_EQ(UDPAcceptor::kMaxFullKeeps, net_test::buffers_in_use(*pool));
  EXPECT_EQ(1u, log.count("[W] UDPAcceptor::handleReceive - 64 answers kept; further answers "
                          "are sent without keeping"))
      << "one line for the run";

  // The first keys are kept and answered from the store; the last are asked afresh.
  deliver(request(1, 0x70000000));
  EXPECT_EQ(flood, handler->calls().size());
  deliver(request(1, 0x70000000 + flood - 1));
  EXPECT_EQ(flood + 1, handler->calls().size());

  handler->answer = [&](CBuffer*, const udp_endpoint&, unsigned, keep_mode& keep_for) {
    keep_for = keep_mode::brief;
    return make_buffer(*pool, bytes(12) + kBody);
  };
  deliver(request(1, 0x5E55));
  deliver(request(1, 0x5E55));
  EXPECT_EQ(flood + 2, handler->calls().size()) << "the session's answer was kept";
}

// How much shorter the short keep is, without a bound on how late a timer may fire: a
// short-kept and a long-kept answer, kept together, and the short one goes first.
TEST_F(AcceptorTest, AShortKeptAnswerGoesBeforeALongKeptOne) {
  handler->answer = [&](CBuffer* req, const udp_endpoint&, unsigned, keep_mode& keep_for) {
    keep_for = RtpHeader(req).ssrc() == kSsrc ? keep_mode::brief : keep_mode::full;
    return make_buffer(*pool, bytes(12) + kBody);
  };
  run_io();
  constexpr uint32_t kLongSsrc = 0x55667788;
  deliver(request(1, kSsrc));
  deliver(request(1, kLongSsrc));
  auto calls_for = [&](uint32_t ssrc) {
    size_t n = 0;
    auto calls = handler->calls();
    for (auto& c : calls) n += RtpHeader(c.request.data()).ssrc() == ssrc;
    return n;
  };
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (calls_for(kSsrc) < 2 && std::chrono::steady_clock::now() < deadline) {
    handler->wait_calls(handler->calls().size() + 1, 10ms);
    deliver(request(1, kSsrc));
    deliver(request(1, kLongSsrc));
  }
  EXPECT_EQ(2u, calls_for(kSsrc));
  EXPECT_EQ(1u, calls_for(kLongSsrc));  // still answered from the store
}

// The request front opens a session: a channel for the sender keeps the answer, and the
// channel is started (and so reached by repeats) before the acceptor has written the
// answer's header.
class AcceptorSessionTest : public AcceptorTest {
 protected:
  AcceptorSessionTest() {
    handler->answer = [this](CBuffer* req, const udp_endpoint& source, unsigned socket_index,
                             keep_mode& keep_for) {
      CBuffer* reply = make_buffer(*pool, bytes(12) + kBody);
      channel = std::make_shared<UDPSendRecv>(*io, net, source, socket_index, true);
      channel->addReply(req, reply);
      keep_for = keep_mode::brief;
      channel->setSSRC(RtpHeader(req).ssrc());
      channel->start(session);
      if (while_writing) while_writing(reply);
      return reply;
    };
  }

  void TearDown() override {
    if (channel) channel->stop();
    net->stop();
    channel.reset();
    AcceptorTest::TearDown();
  }

  std::function<void(CBuffer* reply)> while_writing;
  std::shared_ptr<RecordingHandler> session = std::make_shared<RecordingHandler>();
  std::shared_ptr<UDPSendRecv> channel;
};

TEST_F(AcceptorSessionTest, TheChannelSendsTheAnswerOnlyOnceTheAcceptorFinishedIt) {
  const bytes repeat = request(3);
  while_writing = [&](CBuffer*) {
    CBuffer* buf = make_buffer(*pool, repeat);
    EXPECT_TRUE(channel->handleReceive({}, static_cast<unsigned>(repeat.size()), buf, false));
    EXPECT_EQ(0u, net->count());
  };
  deliver(request(3), 1);
  const bytes answer{0x80, 0x60, 0x03, 0x00, 0x03, 0x00, 0x00,
                     0x00, 0x44, 0x33, 0x22, 0x11, 0xB0, 0xB1};
  ASSERT_EQ(1u, net->count());
  EXPECT_EQ(answer, net->sent()[0].data);

  CBuffer* buf = make_buffer(*pool, repeat);
  EXPECT_TRUE(channel->handleReceive({}, static_cast<unsigned>(repeat.size()), buf, false));
  auto sent = net->sent();
  ASSERT_EQ(2u, sent.size());
  EXPECT_EQ(answer, sent[1].data);
  EXPECT_EQ(kSource, sent[1].remote);
  EXPECT_EQ(1u, sent[1].socket_index);
  EXPECT_TRUE(session->messages().empty());
}

TEST_F(AcceptorSessionTest, RepeatsRacingTheAcceptorNeverSeeAHalfWrittenAnswer) {
  // Another thread hammers the new channel with repeats while the handler is still
  // writing the answer; ThreadSanitizer sees any read of a byte being written.
  std::atomic<bool> started{false};
  std::atomic<bool> done{false};
  std::thread repeater;
  while_writing = [&](CBuffer* reply) {
    repeater = std::thread([&, ch = channel] {
      started = true;
      while (!done) {
        const bytes repeat = request(5);
        CBuffer* buf = make_buffer(*pool, repeat);
        if (buf) ch->handleReceive({}, static_cast<unsigned>(repeat.size()), buf, false);
      }
    });
    while (!started) std::this_thread::yield();
    for (int i = 0; i < 2000; ++i)
      reply->begin()[12 + i % 2] = static_cast<uint8_t>(kBody[i % 2]);
  };
  deliver(request(5), 1);
  net->wait_count(20, 2s);
  done = true;
  repeater.join();

  const bytes answer{0x80, 0x60, 0x03, 0x00, 0x05, 0x00, 0x00,
                     0x00, 0x44, 0x33, 0x22, 0x11, 0xB0, 0xB1};
  for (const auto& d : net->sent()) EXPECT_EQ(answer, d.data);
  EXPECT_TRUE(session->messages().empty());
}

// The request front gave the answer to a new channel and then sent none itself, or sent
// another: the acceptor writes nothing more into the channel's answer, so the channel
// must answer repeats with it from then on instead of waiting for the acceptor for good.
TEST_F(AcceptorSessionTest, AnAnswerTheAcceptorDoesNotSendIsTheChannelsToSend) {
  struct row {
    const char* name;
    bool another_buffer;
  };
  const row rows[] = {{"no answer", false}, {"another answer", true}};
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    handler->answer = [&](CBuffer* req, const udp_endpoint& source, unsigned socket_index,
                          keep_mode& keep_for) -> CBuffer* {
      CBuffer* kept = make_buffer(*pool, bytes(12) + kBody);
      channel = std::make_shared<UDPSendRecv>(*io, net, source, socket_index, true);
      channel->addReply(req, kept);
      kept->release();
      keep_for = keep_mode::brief;
      channel->start(session);
      return r.another_buffer ? make_buffer(*pool, bytes(12) + bytes{0x99}) : nullptr;
    };
    net->clear();
    deliver(request(8), 1);
    net->clear();

    const bytes repeat = request(8);
    CBuffer* buf = make_buffer(*pool, repeat);
    EXPECT_TRUE(channel->handleReceive({}, static_cast<unsigned>(repeat.size()), buf, false));
    auto sent = net->sent();
    ASSERT_EQ(1u, sent.size());
    // The header addReply wrote, with the SSRC the channel had then.
    EXPECT_EQ((bytes{0x80, 0x60, 0x03, 0x00, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xB0,
                     0xB1}),
              sent[0].data);
    EXPECT_TRUE(session->messages().empty());
    channel->stop();
  }
}
