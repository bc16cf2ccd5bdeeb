// The opening that a download, the pull of a file and a live pull go through: which requests
// it answers and with which bytes, which it declines, which go on, the lines it writes and
// which of them are counted together.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/CBuffer.h"
#include "request_bytes.h"
#include "session/admission_opening.h"
#include "session/download_request.h"
#include "session/pull_request.h"
#include "support/log_capture.h"

namespace {

using outcome = admission_opening::outcome;

// The answers, exactly the size of the reply buffer below: a datagram header the acceptor
// fills in later, then the 16-byte session reply (protocol id, length 16, id, result).
constexpr std::size_t kAnswerSize = 28;
const bytes_t kDownloadExtGeneric =
    hex("00 00 00 00 00 00 00 00 00 00 00 00  1E 11 4A BF 10 00 00 00 7D 00 00 00 01 00 00 00");
const bytes_t kDownloadGeneric =
    hex("00 00 00 00 00 00 00 00 00 00 00 00  1E 11 4A BF 10 00 00 00 7B 00 00 00 01 00 00 00");
const bytes_t kDownloadNotSupported =
    hex("00 00 00 00 00 00 00 00 00 00 00 00  1E 11 4A BF 10 00 00 00 7B 00 00 00 04 00 00 00");
const bytes_t kPullGeneric =
    hex("00 00 00 00 00 00 00 00 00 00 00 00  1E 11 4A BF 10 00 00 00 65 00 00 00 01 00 00 00");
const bytes_t kPullNotSupported =
    hex("00 00 00 00 00 00 00 00 00 00 00 00  1E 11 4A BF 10 00 00 00 65 00 00 00 04 00 00 00");

const bytes_t kNone;

const char* const kDownloadParseLine =
    "[E] download_acceptor::download_request_message - failed to parse message";
const char* const kDownloadGenericLine =
    "[W] download_acceptor::form_reply_error - generic error";
const char* const kFileParseLine =
    "[E] download_acceptor::pull_request_message - failed to parse request message";
const char* const kLiveParseLine =
    "[E] pull_acceptor::pull_request_message - failed to parse request message";
const char* const kPullGenericLine = "[W] pull_acceptor::form_response_error - generic error";
const char* const kPullNotSupportedLine =
    "[W] pull_acceptor::form_response_error - not supported in current mode";
const char* const kPullMulticastLine =
    "[F] pull_acceptor::on_udp_message V2_PULL_SOURCE PT_Multi not supported";

struct opening_case {
  const char* name;
  const admission_opening::message* message;
  bool clients_allowed;
  bool servers_allowed;
  bytes_t request;
  outcome expected;
  bytes_t answer;
  std::vector<std::string> lines;
  std::string parsed_name;  // of a request that goes on
};

void PrintTo(const opening_case& c, std::ostream* os) { *os << c.name; }

bytes_t cut(bytes_t bytes, std::size_t size) {
  bytes.resize(size);
  return bytes;
}

download_request_fields download_of(uint32_t message_id, uint8_t peer, int name_length = -1) {
  download_request_fields f;
  f.message_id = message_id;
  f.peer = peer;
  f.name_length = name_length;
  return f;
}

// Each message five ways: ending before its peer type, from a multicast peer, from a peer
// kind not taken, failing to parse, and good. A download and the pull of a file come
// from a server where only clients are taken, a live pull from a client where only servers
// are.
const std::vector<opening_case>& cases() {
  // clang-format off
  static const std::vector<opening_case> all{
      {"download_ends_before_peer_type", &admission_opening::kDownload, true, false,
       cut(download_request_bytes(download_of(V2_DOWNLOAD_SOURCE_EXT, 0)),
           12 + download_request::kPeerTypeAt),
       outcome::answered, kDownloadExtGeneric, {kDownloadParseLine, kDownloadGenericLine}, ""},
      {"download_multicast", &admission_opening::kDownload, true, false,
       download_request_bytes(download_of(V2_DOWNLOAD_SOURCE, PT_Multi)), outcome::declined,
       kNone,
       {"[F] download_acceptor::on_udp_message V2_DOWNLOAD_SOURCE PT_Multi not supported"}, ""},
      {"download_server_not_taken", &admission_opening::kDownload, true, false,
       download_request_bytes(download_of(V2_DOWNLOAD_SOURCE, PT_Server)), outcome::answered,
       kDownloadNotSupported,
       {"[W] download_acceptor::download_request_message - servers not supported",
        "[W] download_acceptor::form_reply_error - not supported error"},
       ""},
      {"download_fails_to_parse", &admission_opening::kDownload, true, false,
       download_request_bytes(download_of(V2_DOWNLOAD_SOURCE, 0, 0)), outcome::answered,
       kDownloadGeneric, {kDownloadParseLine, kDownloadGenericLine}, ""},
      {"download_good", &admission_opening::kDownload, true, false,
       download_request_bytes(download_of(V2_DOWNLOAD_SOURCE, 0)), outcome::go_on, kNone, {},
       "movies/a.ts"},

      {"pull_of_file_ends_before_peer_type", &admission_opening::kPullOfFile, true, false,
       cut(pull_request_bytes(276), 12 + pull_request::kPeerTypeAt), outcome::answered,
       kPullGeneric, {kFileParseLine, kPullGenericLine}, ""},
      {"pull_of_file_multicast", &admission_opening::kPullOfFile, true, false,
       pull_request_bytes(249, "movies/a.ts", PT_Multi), outcome::declined, kNone,
       {kPullMulticastLine}, ""},
      {"pull_of_file_server_not_taken", &admission_opening::kPullOfFile, true, false,
       pull_request_bytes(249, "movies/a.ts", PT_Server), outcome::answered, kPullNotSupported,
       {"[W] download_acceptor::pull_request_message - servers not supported",
        kPullNotSupportedLine},
       ""},
      {"pull_of_file_fails_to_parse", &admission_opening::kPullOfFile, true, false,
       cut(pull_request_bytes(276), 12 + 265), outcome::answered, kPullGeneric,
       {kFileParseLine, kPullGenericLine}, ""},
      {"pull_of_file_good", &admission_opening::kPullOfFile, true, false,
       pull_request_bytes(249, "movies/a.ts"), outcome::go_on, kNone, {}, "movies/a.ts"},

      {"live_pull_ends_before_peer_type", &admission_opening::kLivePull, false, true,
       cut(pull_request_bytes(276, "live-1", PT_Server), 12 + pull_request::kPeerTypeAt),
       outcome::answered, kPullGeneric, {kLiveParseLine, kPullGenericLine}, ""},
      {"live_pull_multicast", &admission_opening::kLivePull, false, true,
       pull_request_bytes(260, "live-1", PT_Multi), outcome::declined, kNone,
       {kPullMulticastLine}, ""},
      {"live_pull_client_not_taken", &admission_opening::kLivePull, false, true,
       pull_request_bytes(260, "live-1"), outcome::answered, kPullNotSupported,
       {"[W] pull_acceptor::pull_request_message - clients not supported",
        kPullNotSupportedLine},
       ""},
      {"live_pull_fails_to_parse", &admission_opening::kLivePull, false, true,
       cut(pull_request_bytes(276, "live-1", PT_Server), 12 + 265), outcome::answered,
       kPullGeneric, {kLiveParseLine, kPullGenericLine}, ""},
      {"live_pull_good", &admission_opening::kLivePull, false, true,
       pull_request_bytes(260, "live-1", PT_Server), outcome::go_on, kNone, {}, "live-1"},
  };
  // clang-format on
  return all;
}

const opening_case& case_named(const std::string& name) {
  const auto& all = cases();
  const auto found =
      std::find_if(all.begin(), all.end(), [&](const opening_case& c) { return c.name == name; });
  EXPECT_NE(found, all.end()) << name;
  return *found;
}

// Takes the case's request through the opening with a reply buffer that holds exactly one
// answer, read by the parser of its message as the acceptors read it.
struct opened {
  outcome result;
  bytes_t answer;
  std::string parsed_name;
  bool reply_untouched;
};

opened open(const opening_case& c) {
  const admission_opening opening(c.clients_allowed, c.servers_allowed);
  auto request = datagram(c.request);
  CBuffer reply(kAnswerSize);
  std::memset(reply.data, 0xAA, kAnswerSize);
  opened o{};
  if (c.message == &admission_opening::kDownload) {
    download_request parsed;
    o.result = opening.open(*c.message, download_request::parse, request.get(), &reply,
                            byte_order::load_le32(c.request.data() + 20), parsed);
    o.parsed_name = parsed.path;
  } else {
    pull_request parsed;
    o.result = opening.open(*c.message, pull_request::parse, request.get(), &reply,
                            V2_PULL_SOURCE, parsed);
    o.parsed_name = parsed.stream.to_string();
  }
  o.answer.assign(reply.begin(), reply.begin() + reply.length);
  o.reply_untouched =
      std::all_of(reply.data, reply.data + kAnswerSize, [](uint8_t b) { return b == 0xAA; });
  EXPECT_EQ(bytes_t(request->begin(), request->begin() + request->length), c.request)
      << "the request stays as received";
  request->release();
  return o;
}

class Opening : public ::testing::TestWithParam<opening_case> {};

TEST_P(Opening, AnswersDeclinesOrGoesOnWithItsLines) {
  const opening_case& c = GetParam();
  log_capture log;
  const opened o = open(c);
  EXPECT_EQ(o.result, c.expected);
  EXPECT_EQ(o.answer, c.answer);
  if (c.answer.empty()) {
    EXPECT_TRUE(o.reply_untouched);
  }
  EXPECT_EQ(log.lines(), c.lines);
  if (c.expected == outcome::go_on) {
    EXPECT_EQ(o.parsed_name, c.parsed_name);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, Opening, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<opening_case>& i) {
                           return std::string(i.param.name);
                         });

// A sender repeating a bad request gets a line a minute for each site, and sites that the
// logs count together stay together: the pull of a file and a live pull share the lines
// before the peer kind, the download acceptor's two messages those after it.
TEST(OpeningLines, AreCountedTogetherWhereTheirMessagesShareASite) {
  const struct {
    const char* first;
    const char* then;
    bool counted_together;
  } pairs[] = {
      {"pull_of_file_ends_before_peer_type", "live_pull_ends_before_peer_type", true},
      {"pull_of_file_multicast", "live_pull_multicast", true},
      {"download_server_not_taken", "pull_of_file_server_not_taken", true},
      {"download_fails_to_parse", "pull_of_file_fails_to_parse", true},
      {"download_ends_before_peer_type", "pull_of_file_ends_before_peer_type", false},
      {"download_multicast", "pull_of_file_multicast", false},
      {"pull_of_file_server_not_taken", "live_pull_client_not_taken", false},
      {"pull_of_file_fails_to_parse", "live_pull_fails_to_parse", false},
  };
  for (const auto& p : pairs) {
    log_capture log;
    const opening_case& then = case_named(p.then);
    open(case_named(p.first));
    const std::size_t before = log.lines().size();
    open(then);
    const auto lines = log.lines();
    const bool written = std::find(lines.begin() + static_cast<std::ptrdiff_t>(before),
                                   lines.end(), then.lines.front()) != lines.end();
    EXPECT_EQ(written, !p.counted_together) << p.first << " then " << p.then;
  }
}

}  // namespace
