// The download and pull acceptors between a request and the server object: which answer
// each request gets, what the server is told, and what an accepted session looks like.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include <boost/asio/io_context.hpp>

#include "core/CBuffer.h"
#include "request_bytes.h"
#include "session/download_acceptor.h"
#include "session/pull_acceptor.h"
#include "support/fake_vod_server.h"
#include "support/log_capture.h"
#include "transport/UDPNetwork.h"
#include "transport/UDPSendRecv.h"

namespace {

using error = download_acceptor_handler::download_acceptor_error;

bytes_t error_answer(uint32_t id, uint8_t result) {
  bytes_t b = hex("00 00 00 00 00 00 00 00 00 00 00 00 1E 11 4A BF 10 00 00 00");
  b.insert(b.end(), {static_cast<uint8_t>(id), 0, 0, 0, result, 0, 0, 0});
  return b;
}

class Acceptors : public ::testing::Test {
 protected:
  Acceptors() {
    server.add_sample_files();
    std::memset(reply->data, 0xAA, reply->capacity);
  }
  ~Acceptors() override {
    server.stop_all();
    io.restart();
    io.poll();
  }

  // Offers a request to `acceptor` as the front does; true when it was taken.
  bool offer(acceptors_interface_handler& acceptor, const bytes_t& bytes,
             std::shared_ptr<UDPNetwork> network = nullptr) {
    auto request = datagram(bytes);
    const bool taken = acceptor.on_udp_message(
        request.get(), reply.get(), std::move(network),
        {boost::asio::ip::make_address_v4("127.0.0.1"), 40000}, 0, short_keep);
    EXPECT_EQ(valid(), taken ? valid() : bytes_t()) << "a declined request leaves no answer";
    EXPECT_EQ(bytes_t(request->begin(), request->begin() + request->length), bytes)
        << "the request stays as received";
    request->release();
    return taken;
  }

  bytes_t valid() const { return bytes_t(reply->begin(), reply->begin() + reply->length); }

  // First, so that it outlives the channels that keep it as their answer.
  std::unique_ptr<CBuffer> reply = std::make_unique<CBuffer>(1452);
  boost::asio::io_context io;
  fake_vod_server server;
  download_acceptor downloads{&server, io, true, false};
  pull_acceptor pulls{&server, io, true, false};
  bool short_keep = false;
};

struct refusal_case {
  const char* name;
  download_request_fields fields;
  std::size_t cut;
  error forced;
  bool taken;
  uint8_t result;
  std::vector<std::string> lines;  // at the sample's level 2 and above
};

void PrintTo(const refusal_case& c, std::ostream* os) { *os << c.name; }

download_request_fields with_peer(uint8_t peer) {
  download_request_fields f;
  f.peer = peer;
  return f;
}

download_request_fields with_name(const std::string& name, int length = -1) {
  download_request_fields f;
  f.name = name;
  f.name_length = length;
  return f;
}

class DownloadRefusals : public Acceptors, public ::testing::WithParamInterface<refusal_case> {};

TEST_P(DownloadRefusals, AnswerWithTheirResultAndLeaveNothingBehind) {
  const refusal_case& c = GetParam();
  server.force(c.forced);
  bytes_t bytes = download_request_bytes(c.fields);
  bytes.resize(bytes.size() - c.cut);
  log_capture log(1);
  EXPECT_EQ(offer(downloads, bytes), c.taken);
  if (c.taken) {
    EXPECT_EQ(valid(), error_answer(V2_DOWNLOAD_SOURCE, c.result));
  }
  // No sink was made (its constructor says so at the debug level), and the sample's level
  // shows the refusal's own lines alone: a flood of refusals wrote two sink lines each.
  std::vector<std::string> written;
  for (const std::string& line : log.lines()) {
    EXPECT_EQ(line.find("network_sink::network_sink"), std::string::npos) << "a sink was made";
    if (line.rfind("[D] ", 0) != 0) written.push_back(line);
  }
  EXPECT_EQ(written, c.lines);
  EXPECT_FALSE(short_keep);
  for (const auto& r : server.requests()) EXPECT_TRUE(r.sink.expired()) << "no sink lives on";
  EXPECT_TRUE(server.sinks().empty());
}

// Each refusal's own line comes before the line of the answer's former.
const char* const kParseLine =
    "[E] download_acceptor::download_request_message - failed to parse message";
const char* const kGenericLine = "[W] download_acceptor::form_reply_error - generic error";
const char* const kNotSupportedLine =
    "[W] download_acceptor::form_reply_error - not supported error";

INSTANTIATE_TEST_SUITE_P(
    Table, DownloadRefusals,
    // clang-format off
    ::testing::Values(
        refusal_case{"server_peer", with_peer(PT_Server), 0, error::download_accepted, true, 4,
                     {"[W] download_acceptor::download_request_message - servers not "
                      "supported",
                      kNotSupportedLine}},
        refusal_case{"multicast_peer", with_peer(PT_Multi), 0, error::download_accepted, false, 0,
                     {"[F] download_acceptor::on_udp_message V2_DOWNLOAD_SOURCE PT_Multi not "
                      "supported"}},
        refusal_case{"ends_before_peer", download_request_fields(), 41, error::download_accepted, true,
                     1, {kParseLine, kGenericLine}},
        refusal_case{"name_length_zero", with_name("a.ts", 0), 0, error::download_accepted, true, 1,
                     {kParseLine, kGenericLine}},
        refusal_case{"name_past_datagram", with_name("a.ts", 300), 0, error::download_accepted, true, 1,
                     {kParseLine, kGenericLine}},
        refusal_case{"nul_in_name", with_name(std::string("movies/\0a.ts", 12)), 0,
                     error::download_accepted, true, 1, {kParseLine, kGenericLine}},
        refusal_case{"empty_name", with_name(""), 0, error::download_accepted, true, 1,
                     {"[E] download_sink::form_stream_id - failed to acquire file name. path=",
                      "[E] download_acceptor::download_request_message - failed to generate "
                      "stream id. path=",
                      kGenericLine}},
        refusal_case{"missing_file", with_name("movies/none.ts"), 0, error::download_accepted, true, 10,
                     {"[W] download_acceptor::form_reply_error - file not found (sending "
                      "redirect error)"}},
        refusal_case{"generic", download_request_fields(), 0, error::download_generic_error, true, 1,
                     {kGenericLine}},
        refusal_case{"full", download_request_fields(), 0, error::download_full, true, 3,
                     {"[W] download_acceptor::form_reply_error - !FULL!"}},
        refusal_case{"not_supported", download_request_fields(), 0, error::download_not_supported, true,
                     4, {kNotSupportedLine}},
        refusal_case{"already_connected", download_request_fields(), 0,
                     error::download_already_connected, true, 8,
                     {"[W] download_acceptor::form_reply_error - !Already Connected!"}},
        refusal_case{"unknown_server_error", download_request_fields(), 0, error(9), false, 0,
                     {"[E] download_acceptor::form_reply_error - unsupported error from "
                      "handler"}}),
    // clang-format on
    [](const ::testing::TestParamInfo<refusal_case>& i) { return std::string(i.param.name); });

// The network tells 1024 endpoints apart. A session admitted when all of them are taken
// would be answered and then never hear its receiver, until its time-out: it is refused as
// full instead, and its sink fails, so that the server takes a file session's admission back
// (a live pull's sink fails at its acceptor, and the server never hears of it).
TEST_F(Acceptors, ASessionTheNetworkCannotRegisterIsRefusedAsFull) {
  auto network =
      std::make_shared<UDPNetwork>(io, nullptr, std::weak_ptr<UDPNetworkAcceptor>(), true, -1.0f);
  const auto holder =
      std::make_shared<UDPSendRecv>(io, network, boost::asio::ip::udp::endpoint(), 0, true);
  for (int i = 0; i < UDPNetwork::kMaxHandlers; ++i) {
    ASSERT_TRUE(
        network->addHandler({boost::asio::ip::address_v4(0x0A630000u + i), 7000}, holder));
  }
  server.live_channels.insert("live-1");
  struct row {
    const char* name;
    acceptors_interface_handler& acceptor;
    bytes_t request;
    bytes_t answer;
    const char* line;
    int fatal_errors;  // at the server, after the row
  };
  const row rows[] = {
      {"download", downloads, download_request_bytes(download_request_fields()),
       error_answer(V2_DOWNLOAD_SOURCE, 3),
       "[W] download_acceptor::download_request_message - the session's channel could not be "
       "registered: server full",
       1},
      {"pull of a file", downloads, pull_request_bytes(276, "ts/b.ts"),
       error_answer(V2_PULL_SOURCE, 3),
       "[W] download_acceptor::pull_request_message - the session's channel could not be "
       "registered: server full",
       2},
      {"live pull", pulls, pull_request_bytes(260, "live-1"), error_answer(V2_PULL_SOURCE, 3),
       "[W] pull_acceptor::pull_request_message - the session's channel could not be "
       "registered: server full",
       2},
  };
  for (const row& r : rows) {
    log_capture log(3);
    short_keep = false;
    ASSERT_TRUE(offer(r.acceptor, r.request, network)) << r.name;
    EXPECT_EQ(valid(), r.answer) << r.name;
    EXPECT_FALSE(short_keep) << r.name << ": no channel keeps the answer";
    EXPECT_TRUE(log.contains(r.line)) << r.name;
    EXPECT_EQ(server.fatal_errors.load(), r.fatal_errors)
        << r.name << ": the admission is taken back";
    EXPECT_TRUE(server.sinks().empty()) << r.name << ": nothing was handed on";
    EXPECT_EQ(server.pulls_accepted.load(), 0) << r.name << ": nothing was handed on";
  }
  network->stop();
}

TEST_F(Acceptors, DownloadRedirectNamesTheTarget) {
  server.force(error::download_redirect);
  log_capture log(3);
  ASSERT_TRUE(offer(downloads, download_request_bytes(download_request_fields())));
  ASSERT_EQ(reply->length, 92u);
  EXPECT_EQ(reply->data[24], 7);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(reply->data + 28)), "10.9.8.7");
  EXPECT_EQ(log.lines(), std::vector<std::string>{"[W] download_acceptor::form_reply_redirect - "
                                                  "redirecting node-7 to 10.9.8.7"});
}

TEST_F(Acceptors, AcceptedDownloadStartsTheSessionAndAnswersWithItsFigures) {
  download_request_fields f;
  f.message_id = V2_DOWNLOAD_SOURCE_EXT;
  f.block = {0x33};
  f.kind = V2_KIND_DOWNLOAD;
  log_capture log(1);
  ASSERT_TRUE(offer(downloads, download_request_bytes(f)));
  EXPECT_TRUE(short_keep);
  EXPECT_TRUE(log.contains("[D] download_acceptor::download_request_message - all ok"));
  bytes_t expected =
      hex("00 00 00 00 00 00 00 00 00 00 00 00"
          " 1E 11 4A BF 32 00 00 00 7D 00 00 00 00 00 00 00"
          " 8D 7C 6B 5A  00 04  00 00 00 00  70 11 00 00"
          " 20 4E 00 00 00 00 00 00  3C F0 00 00  02  11 22 33 44"
          " 0C  00 00");
  EXPECT_EQ(valid(), expected);

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "movies/a.ts");
  EXPECT_EQ(requests[0].address, "127.0.0.1");
  EXPECT_FALSE(requests[0].is_server);
  EXPECT_EQ(requests[0].max_latency, 9000u);
  EXPECT_EQ(requests[0].kind, 2);
  EXPECT_EQ(requests[0].bit_rate, 0);
  EXPECT_EQ(requests[0].option, 0x33);
  const auto sinks = server.sinks();
  ASSERT_EQ(sinks.size(), 1u);
  EXPECT_EQ(sinks[0]->state(), data_sink::kRunning);
  EXPECT_EQ(sinks[0]->get_stream_id(), stream_guid(std::string("a.ts\0movies", 11)));
  QoSSettings qos;
  ASSERT_TRUE(sinks[0]->get_qos_settings(qos));
  EXPECT_EQ(qos.max_latency, 4464u) << "the session runs with the server's latency";
  EXPECT_EQ(qos.rtt, 80u);
}

TEST_F(Acceptors, AcceptedTransportStreamCarriesItsFlagRateAndInterval) {
  download_request_fields f;
  f.name = "ts/b.ts";
  ASSERT_TRUE(offer(downloads, download_request_bytes(f)));
  ASSERT_EQ(reply->length, 62u);
  EXPECT_EQ(byte_order::load_le16(reply->data + 32), 32768) << "40000 is cut to 32768";
  EXPECT_EQ(reply->data[12 + 47], 0x06);
  EXPECT_EQ(reply->data[12 + 48], 0x12);
  EXPECT_EQ(reply->data[12 + 49], 0x34);
}

TEST_F(Acceptors, APullForAFileIsAnsweredInThePullLayout) {
  log_capture log(3);
  EXPECT_FALSE(offer(pulls, pull_request_bytes(276, "ts/b.ts")));
  EXPECT_TRUE(
      log.contains("[W] pull_acceptor::pull_request_message live source ts/b.ts not "
                   "found"));
  ASSERT_TRUE(offer(downloads, pull_request_bytes(276, "ts/b.ts")));
  ASSERT_EQ(reply->length, 1282u);
  EXPECT_EQ(bytes_t(reply->data + 12, reply->data + 28),
            hex("1E 11 4A BF F6 04 00 00 65 00 00 00 00 00 00 00"));
  EXPECT_EQ(reply->data[32], 1) << "has info";
  const SourceInfo info = SourceInfo::read(reply->data + 33);
  EXPECT_EQ(info.source_type, 12) << "a download (flag at 266) plays no transport stream";
  EXPECT_EQ(info.packet_rate_code, 8192);
  EXPECT_EQ(info.duration, 62u);
  EXPECT_EQ(info.file_size, 20000u);
  EXPECT_EQ(info.stream_id, "b.ts");
  EXPECT_EQ(byte_order::load_le32(reply->data + 12 + 1261), 0x0A0B0C0Du);
  EXPECT_EQ(reply->data[12 + 1265], 1);
  EXPECT_EQ(byte_order::load_le32(reply->data + 12 + 1266), 4464u);

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].kind, 2);
  EXPECT_EQ(requests[0].bit_rate, 2500000);
  EXPECT_EQ(requests[0].max_latency, 3000u);
  EXPECT_EQ(requests[0].option, 0x42);
}

TEST_F(Acceptors, APullForAMissingFileGetsResultTen) {
  ASSERT_TRUE(offer(downloads, pull_request_bytes(249, "movies/none.ts")));
  EXPECT_EQ(valid(), error_answer(V2_PULL_SOURCE, 10));
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].kind, 0) << "neither flag is set";
  EXPECT_TRUE(server.requests()[0].sink.expired());
}

TEST_F(Acceptors, APullTooShortForItsFieldsGetsResultOne) {
  bytes_t bytes = pull_request_bytes(276);
  bytes.resize(12 + 265);
  ASSERT_TRUE(offer(downloads, bytes));
  EXPECT_EQ(valid(), error_answer(V2_PULL_SOURCE, 1));
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(Acceptors, MulticastPullsAreDeclinedByBoth) {
  EXPECT_FALSE(offer(pulls, pull_request_bytes(249, "movies/a.ts", PT_Multi)));
  EXPECT_FALSE(offer(downloads, pull_request_bytes(249, "movies/a.ts", PT_Multi)));
}

TEST_F(Acceptors, ALivePullOpensAPullSession) {
  server.live_channels.insert("live-1");
  ASSERT_TRUE(offer(pulls, pull_request_bytes(260, "live-1")));
  EXPECT_TRUE(short_keep);
  EXPECT_EQ(server.pulls_accepted.load(), 1);
  ASSERT_EQ(reply->length, 1282u);
  EXPECT_EQ(byte_order::load_le16(reply->data + 12 + 21 + 740), 1024) << "code 0 becomes 1024";
  EXPECT_EQ(byte_order::load_le32(reply->data + 12 + 1266), 4464u);
}

TEST_F(Acceptors, PortTestIsAnsweredWhateverElseTheRequestHolds) {
  bytes_t bytes = request_datagram(V2_PORT_TEST, 20);
  put_le(bytes, 24, 2077, 2);
  std::fill(bytes.begin() + 26, bytes.end(), 0x5C);
  EXPECT_FALSE(offer(downloads, bytes));
  ASSERT_TRUE(offer(pulls, bytes));
  ASSERT_EQ(reply->length, 1352u);
  EXPECT_EQ(byte_order::load_le16(reply->data + 28), 2077);
  EXPECT_EQ(bytes_t(reply->data + 30, reply->data + 1352), bytes_t(1322, 0));
}

TEST_F(Acceptors, OtherIdsAreNotTheirs) {
  EXPECT_FALSE(offer(downloads, request_datagram(V2_KEEP_ALIVE, 90)));
  EXPECT_FALSE(offer(pulls, request_datagram(999, 90)));
}

}  // namespace
