// The request front: the protocol-id check, the order of the acceptors and the error answer.

#include "session/acceptors_interface.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <sstream>
#include <thread>

#include "core/CBufferPool.h"
#include "session/SessionMessage.h"
#include "support/fake_clock.h"
#include "support/log_capture.h"
#include "support/net_fixture.h"
#include "support/qos_test_support.h"
#include "support/soiled_pool.h"
#include "transport/UDPNetwork.h"

namespace {

using udp_endpoint = boost::asio::ip::udp::endpoint;
using keep_mode = UDPAcceptorHandler::keep;

// A request as the UDPAcceptor hands it on: header in host order, the session message as
// it arrived, at least 24 bytes.
std::unique_ptr<CBuffer> request(uint32_t protocol_id, uint32_t message_id,
                                 bytes_t tail = bytes_t(4, 0x5A)) {
  bytes_t bytes(24 + tail.size(), 0);
  RtpHeader(bytes.data()).set_session(MSG_REQUEST_RESEND, 3, 0x1234);
  SessionMessage m = SessionMessage::make(message_id, static_cast<uint32_t>(12 + tail.size()));
  m.protocol_id = protocol_id;
  m.write(bytes.data() + 12);
  std::copy(tail.begin(), tail.end(), bytes.begin() + 24);
  return datagram(bytes);
}

// An acceptor that takes the ids it is given and answers with a fixed body; with
// opens_sessions, as an acceptor that gave the answer to a new session's channel.
class taking_acceptor : public acceptors_interface_handler {
 public:
  explicit taking_acceptor(std::vector<uint32_t> ids) : m_ids(std::move(ids)) {}

  bool on_udp_message(CBuffer* request, CBuffer* reply, std::shared_ptr<UDPNetwork>, udp_endpoint,
                      unsigned, bool& short_keep) override {
    seen.push_back(bytes_t(request->begin(), request->begin() + request->length));
    const uint32_t id = SessionMessage::read(request->begin() + 12).message_id;
    if (std::find(m_ids.begin(), m_ids.end(), id) == m_ids.end()) return false;
    SessionMessage::prepare(reply, 1)[0] = 0x42;
    short_keep = opens_sessions;
    return true;
  }
  std::vector<bytes_t> seen;
  bool opens_sessions = false;

 private:
  std::vector<uint32_t> m_ids;
};

class RequestFront : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(front->add_handler(&pull));
    ASSERT_TRUE(front->add_handler(&download));
  }

  // The answer's session message, or nothing when there is no answer; keep_for tells how
  // long the acceptor is to keep it.
  std::optional<bytes_t> answer(const std::unique_ptr<CBuffer>& req, udp_endpoint from = {},
                                keep_mode expected = keep_mode::full) {
    keep_mode keep_for = keep_mode::full;
    CBuffer* reply = front->on_udp_acceptor_message(req.get(), from, 0, keep_for);
    EXPECT_EQ(1, req->refcount.load()) << "the request stays the caller's";
    if (!reply) return std::nullopt;
    EXPECT_EQ(expected, keep_for);
    EXPECT_EQ(answers, reply->pool) << "answers come from the answer pool";
    bytes_t out(reply->begin() + 12, reply->begin() + reply->length);
    EXPECT_EQ(bytes_t(12, 0), bytes_t(reply->begin(), reply->begin() + 12))
        << "the header is the acceptor's to write";
    reply->release();
    return out;
  }

  boost::asio::io_context io;
  std::shared_ptr<CBufferPool> receive = make_soiled_pool(4);
  std::shared_ptr<CBufferPool> answers = make_soiled_pool(4);
  std::shared_ptr<acceptors_interface> front =
      std::make_shared<acceptors_interface>(io, receive, answers);
  taking_acceptor pull{{V2_PULL_SOURCE, V2_PORT_TEST}};
  taking_acceptor download{{V2_PULL_SOURCE, V2_DOWNLOAD_SOURCE, V2_DOWNLOAD_SOURCE_EXT}};
};

TEST_F(RequestFront, ProtocolIdTable) {
  struct row {
    const char* name;
    uint32_t protocol_id;
    const char* answer;  // empty: the download acceptor's
  };
  const row rows[] = {
      {"...1E", 0xBF4A111E, ""},
      {"...1F", 0xBF4A111F, ""},
      {"...1D", 0xBF4A111D, "1E 11 4A BF 10 00 00 00 7B 00 00 00 02 00 00 00"},
      {"zero", 0, "1E 11 4A BF 10 00 00 00 7B 00 00 00 02 00 00 00"},
      {"all ones", 0xFFFFFFFF, "1E 11 4A BF 10 00 00 00 7B 00 00 00 02 00 00 00"},
  };
  for (const row& r : rows) {
    pull.seen.clear();
    download.seen.clear();
    log_capture log(3);
    const auto req = request(r.protocol_id, V2_DOWNLOAD_SOURCE);
    const auto got = answer(req);
    ASSERT_TRUE(got.has_value()) << r.name;
    if (*r.answer) {
      EXPECT_EQ(hex(r.answer), *got) << r.name;
      EXPECT_TRUE(pull.seen.empty()) << r.name;
      EXPECT_TRUE(download.seen.empty()) << r.name;
      std::ostringstream line;
      line << "[W] acceptors_interface::on_udp_acceptor_message - protocol id error 0x"
           << std::hex << r.protocol_id;
      EXPECT_TRUE(log.contains(line.str())) << r.name;
    } else {
      EXPECT_EQ(hex("42"), *got) << r.name;
      EXPECT_EQ(1u, download.seen.size()) << r.name;
    }
  }
}

TEST_F(RequestFront, AcceptorsAreAskedInOrderWithTheRequestUnchanged) {
  const auto req = request(V2_PROTOCOL_ID, V2_DOWNLOAD_SOURCE);
  const bytes_t as_sent(req->begin(), req->begin() + req->length);
  EXPECT_EQ(hex("42"), *answer(req));
  ASSERT_EQ(1u, pull.seen.size());
  ASSERT_EQ(1u, download.seen.size());
  EXPECT_EQ(as_sent, pull.seen[0]);
  EXPECT_EQ(as_sent, download.seen[0]) << "a declined request reaches the next acceptor as sent";

  // The first acceptor that takes a request ends the walk.
  EXPECT_EQ(hex("42"), *answer(request(V2_PROTOCOL_ID, V2_PULL_SOURCE)));
  EXPECT_EQ(2u, pull.seen.size());
  EXPECT_EQ(1u, download.seen.size());
}

TEST_F(RequestFront, AnIdNoAcceptorTakesGetsResult4) {
  log_capture log(3);
  EXPECT_EQ(hex("1E 11 4A BF 10 00 00 00 E7 03 00 00 04 00 00 00"),
            *answer(request(0xBF4A111F, 999)));
  EXPECT_TRUE(
      log.contains("[W] acceptors_interface::on_udp_acceptor_message - unknown message id 999"));
}

TEST_F(RequestFront, NoBufferNoAnswer) {
  const auto held = claim_all(*answers);
  log_capture log(4);
  EXPECT_FALSE(answer(request(V2_PROTOCOL_ID, V2_DOWNLOAD_SOURCE)).has_value());
  EXPECT_TRUE(log.contains("[E] acceptors_interface::on_udp_acceptor_message no reply buffer"));
  EXPECT_TRUE(download.seen.empty());
  release_all(held);
}

// Answers and what the public sockets receive into come from different pools: kept
// answers, however many, never leave a socket without buffers, and a socket that has taken
// every receive buffer leaves the answers alone.
TEST_F(RequestFront, AnswersNeverTakeReceiveBuffers) {
  const auto held = claim_all(*receive);
  EXPECT_EQ(hex("42"), *answer(request(V2_PROTOCOL_ID, V2_DOWNLOAD_SOURCE)));
  release_all(held);

  std::vector<CBuffer*> kept;
  for (int i = 0; i < 4; ++i) {
    keep_mode keep_for = keep_mode::full;
    const auto req = request(1, V2_DOWNLOAD_SOURCE);
    kept.push_back(front->on_udp_acceptor_message(req.get(), udp_endpoint(), 0, keep_for));
    ASSERT_NE(nullptr, kept.back());
  }
  const auto whole = claim_all(*receive);
  EXPECT_EQ(4u, whole.size()) << "the receive pool is whole";
  release_all(whole);
  release_all(kept);
}

TEST_F(RequestFront, AnAnswerGivenToANewSessionIsKeptBriefly) {
  download.opens_sessions = true;
  EXPECT_EQ(hex("42"),
            *answer(request(V2_PROTOCOL_ID, V2_DOWNLOAD_SOURCE), {}, keep_mode::brief));
}

// A port test's answer is 1352 bytes for a request of 26: from one address only a few are
// answered a second, with one line for the run of drops, and none is kept, so that repeats
// cannot go round the limit. Another address is still answered (once the answers in all,
// spread over the second, allow one more); so is the first, a second later, and the run of
// drops goes on without another line.
TEST_F(RequestFront, PortTestsFromOneAddressAreBounded) {
  fake_clock clock;
  const udp_endpoint one(boost::asio::ip::make_address_v4("192.0.2.1"), 9);
  const udp_endpoint other(boost::asio::ip::make_address_v4("192.0.2.2"), 9);
  log_capture log(3);
  const auto answered_of_40 = [&] {
    std::size_t answered = 0;
    for (int i = 0; i < 40; ++i) {
      if (answer(request(V2_PROTOCOL_ID, V2_PORT_TEST), one, keep_mode::none)) ++answered;
    }
    return answered;
  };
  EXPECT_EQ(port_test_limit::kPerAddress, answered_of_40());
  EXPECT_EQ(port_test_limit::kPerAddress, pull.seen.size())
      << "a dropped test reaches no acceptor";
  EXPECT_EQ(1u, log.lines().size());
  EXPECT_TRUE(log.lines().at(0).find("port tests over 4 a second from one address or 64 in all, "
                                     "dropping them (first from 192.0.2.1)") != std::string::npos)
      << log.lines().at(0);
  clock.advance_ms(100);
  EXPECT_TRUE(answer(request(V2_PROTOCOL_ID, V2_PORT_TEST), other, keep_mode::none).has_value());

  clock.advance_ms(1000);
  EXPECT_EQ(port_test_limit::kPerAddress, answered_of_40());
  EXPECT_EQ(1u, log.lines().size()) << "the run of drops goes on";
}

// Forged tests from many addresses take the answers everyone shares; an address from which
// a session was opened lately is answered all the same, from the share kept for such.
TEST_F(RequestFront, AnAddressThatOpenedASessionIsAnsweredInAFloodOfPortTests) {
  fake_clock clock;
  log_capture log(3);
  const udp_endpoint receiver(boost::asio::ip::make_address_v4("192.0.2.1"), 9);
  download.opens_sessions = true;
  ASSERT_TRUE(answer(request(V2_PROTOCOL_ID, V2_DOWNLOAD_SOURCE), receiver, keep_mode::brief));
  int answered = 0;
  for (int tenth = 0; tenth < 20; ++tenth) {
    for (uint32_t i = 0; i < 100; ++i) {
      const udp_endpoint forged(boost::asio::ip::address_v4(0xC6120000u + i), 9);
      answer(request(V2_PROTOCOL_ID, V2_PORT_TEST), forged, keep_mode::none);
    }
    if (tenth % 3 == 0)
      answered +=
          answer(request(V2_PROTOCOL_ID, V2_PORT_TEST), receiver, keep_mode::none).has_value();
    clock.advance_ms(100);
  }
  EXPECT_EQ(7, answered);
}

TEST_F(RequestFront, HandlerListAndStartStop) {
  EXPECT_FALSE(front->add_handler(&pull)) << "already in the list";
  EXPECT_TRUE(front->start({}, ""));
  EXPECT_TRUE(front->started());
  EXPECT_EQ(nullptr, front->network()) << "an empty port list opens nothing";
  taking_acceptor late{{}};
  EXPECT_FALSE(front->add_handler(&late));

  EXPECT_TRUE(front->stop());
  EXPECT_FALSE(front->started());
  EXPECT_FALSE(answer(request(V2_PROTOCOL_ID, V2_DOWNLOAD_SOURCE)).has_value())
      << "a request that comes after stop is not answered";
  EXPECT_TRUE(front->stop());

  // After stop the list is empty and may be filled again.
  EXPECT_TRUE(front->add_handler(&download));
  EXPECT_TRUE(front->start({}, ""));
  EXPECT_EQ(hex("42"), *answer(request(V2_PROTOCOL_ID, V2_DOWNLOAD_SOURCE)));
  EXPECT_TRUE(pull.seen.empty());
  front->stop();
}

TEST_F(RequestFront, StopRacingRequestsIsSafe) {
  std::atomic<bool> done{false};
  std::thread requests([&] {
    while (!done) {
      keep_mode keep_for = keep_mode::full;
      const auto req = request(V2_PROTOCOL_ID, V2_DOWNLOAD_SOURCE);
      if (CBuffer* reply = front->on_udp_acceptor_message(req.get(), udp_endpoint(), 0, keep_for))
        reply->release();
    }
  });
  for (int i = 0; i < 200; ++i) {
    front->stop();
    front->add_handler(&download);
    front->start({}, "");
  }
  done = true;
  requests.join();
  front->stop();
}

// Over real sockets: the UDPAcceptor writes the header, the front the 28-byte refusal.
TEST(RequestFrontSockets, RefusalOnTheWire) {
  net_test::io_runner runner(2);
  auto pool = std::make_shared<CBufferPool>(1452, 0);
  pool->set_size(64);
  auto answers = std::make_shared<CBufferPool>(1452, 0);
  answers->set_size(8);
  auto front = std::make_shared<acceptors_interface>(runner.io(), pool, answers);
  taking_acceptor download{{V2_DOWNLOAD_SOURCE}};
  ASSERT_TRUE(front->add_handler(&download));
  const uint16_t port = net_test::free_port();
  ASSERT_TRUE(front->start({port}, "127.0.0.1"));

  net_test::client receiver;
  receiver.send(port, hex("80 60 01 00 05 00 00 00 44 33 22 11 "
                          "00 00 00 00 10 00 00 00 7B 00 00 00 00 00 00 00"));
  const auto got = receiver.receive();
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(hex("80 60 03 00 05 00 00 00 44 33 22 11 "
                "1E 11 4A BF 10 00 00 00 7B 00 00 00 02 00 00 00"),
            *got);
  front->stop();
  runner.io().stop();  // the acceptor's 3-second keep of the answer need not run out
  runner.stop();
}

}  // namespace
