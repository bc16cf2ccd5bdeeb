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
#include "support/log_capture.h"
#include "support/net_fixture.h"
#include "support/qos_test_support.h"
#include "support/soiled_pool.h"
#include "transport/UDPNetwork.h"

namespace {

using udp_endpoint = boost::asio::ip::udp::endpoint;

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

// An acceptor that takes the ids it is given and answers with a fixed body.
class taking_acceptor : public acceptors_interface_handler {
 public:
  explicit taking_acceptor(std::vector<uint32_t> ids) : m_ids(std::move(ids)) {}

  bool on_udp_message(CBuffer* request, CBuffer* reply, std::shared_ptr<UDPNetwork>,
                      udp_endpoint, unsigned, bool&) override {
    seen.push_back(bytes_t(request->begin(), request->begin() + request->length));
    const uint32_t id = SessionMessage::read(request->begin() + 12).message_id;
    if (std::find(m_ids.begin(), m_ids.end(), id) == m_ids.end()) return false;
    SessionMessage::prepare(reply, 1)[0] = 0x42;
    return true;
  }
  std::vector<bytes_t> seen;

 private:
  std::vector<uint32_t> m_ids;
};

class RequestFront : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(front->add_handler(&pull));
    ASSERT_TRUE(front->add_handler(&download));
  }

  // The answer's session message, or nothing when there is no answer.
  std::optional<bytes_t> answer(const std::unique_ptr<CBuffer>& req) {
    bool short_keep = false;
    CBuffer* reply = front->on_udp_acceptor_message(req.get(), udp_endpoint(), 0, short_keep);
    EXPECT_FALSE(short_keep);
    EXPECT_EQ(1, req->refcount.load()) << "the request stays the caller's";
    if (!reply) return std::nullopt;
    bytes_t out(reply->begin() + 12, reply->begin() + reply->length);
    EXPECT_EQ(bytes_t(12, 0), bytes_t(reply->begin(), reply->begin() + 12))
        << "the header is the acceptor's to write";
    reply->release();
    return out;
  }

  boost::asio::io_context io;
  std::shared_ptr<CBufferPool> pool = make_soiled_pool(4);
  std::shared_ptr<acceptors_interface> front = std::make_shared<acceptors_interface>(io, pool);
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
      line << "[W] acceptors_interface::on_udp_acceptor_message - protocol id error 0x" << std::hex
           << r.protocol_id;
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
  EXPECT_TRUE(log.contains(
      "[W] acceptors_interface::on_udp_acceptor_message - unknown message id 999"));
}

TEST_F(RequestFront, NoBufferNoAnswer) {
  const auto held = claim_all(*pool);
  log_capture log(4);
  EXPECT_FALSE(answer(request(V2_PROTOCOL_ID, V2_DOWNLOAD_SOURCE)).has_value());
  EXPECT_TRUE(log.contains("[E] acceptors_interface::on_udp_acceptor_message no reply buffer"));
  EXPECT_TRUE(download.seen.empty());
  release_all(held);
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
      bool short_keep = false;
      const auto req = request(V2_PROTOCOL_ID, V2_DOWNLOAD_SOURCE);
      if (CBuffer* reply = front->on_udp_acceptor_message(req.get(), udp_endpoint(), 0, short_keep))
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
  auto front = std::make_shared<acceptors_interface>(runner.io(), pool);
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
