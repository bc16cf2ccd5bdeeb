/*
 * Pins the byte layout of the download, pull and port-test messages and of VOD stream ids. Parse
 * tests build a request, cut or alter it, and check that fields are read only when they arrived.
 * Reply tests let a former write into a patterned buffer and compare the bytes up to its length
 * with a hand-written dump. The message starts after 12 leading bytes, which is why offsets appear
 * as 12 plus a position.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "core/CBuffer.h"
#include "request_bytes.h"
#include "session/download_reply.h"
#include "session/download_request.h"
#include "session/pull_reply.h"
#include "session/pull_request.h"
#include "session/vod_stream_id.h"
#include "support/log_capture.h"

namespace {

// A reply buffer of the server's size, filled with a pattern so that every byte the former
// leaves unwritten shows.
std::unique_ptr<CBuffer> reply_buffer(uint32_t capacity = 1452) {
  auto b = std::make_unique<CBuffer>(capacity);
  std::memset(b->data, 0xAA, capacity);
  return b;
}

// Cut to length, so a comparison also checks how many bytes the former says it wrote.
bytes_t valid(const CBuffer& b) { return bytes_t(b.begin(), b.begin() + b.length); }

// ---- V2_DOWNLOAD_SOURCE ----------------------------------------------------------------

struct download_parse_case {
  const char* name;
  download_request_fields fields;
  std::size_t cut;  // bytes taken off the end of the datagram
  bool parsed;
  std::string path;
  uint8_t option;
};

void PrintTo(const download_parse_case& c, std::ostream* os) { *os << c.name; }

// A block's first byte becomes the option: {7, 1, 2} parses to option 7, while an empty block
// gives 0xFF, the same as a request without a block.
download_request_fields ext(const bytes_t& block, const std::string& name) {
  download_request_fields f;
  f.message_id = V2_DOWNLOAD_SOURCE_EXT;
  f.block = block;
  f.name = name;
  return f;
}

download_request_fields named(const std::string& name, int name_length = -1,
                              bool terminator = true) {
  download_request_fields f;
  f.name = name;
  f.name_length = name_length;
  f.terminator = terminator;
  return f;
}

class DownloadRequestParse : public ::testing::TestWithParam<download_parse_case> {};

TEST_P(DownloadRequestParse, ReadsOnlyWhatArrived) {
  const download_parse_case& c = GetParam();
  bytes_t bytes = download_request_bytes(c.fields);
  // The cut comes after the request is built, so the lengths written inside it still describe the
  // whole message.
  bytes.resize(bytes.size() - c.cut);
  auto request = datagram(bytes);
  download_request r;
  ASSERT_EQ(download_request::parse(request.get(), r), c.parsed);
  // Compared before the refused rows leave, so a failed parse must not alter the bytes either.
  EXPECT_EQ(valid(*request), bytes) << "the request is left as received";
  if (!c.parsed) return;
  EXPECT_EQ(r.path, c.path);
  EXPECT_EQ(r.option, c.option);
  // From here on the expected values are the same for every parsed row: a different name or block
  // must not disturb the other fields.
  EXPECT_EQ(r.qos.max_latency, 9000u);
  EXPECT_EQ(r.qos.rtt, 80u);
  EXPECT_EQ(r.qos.jitter, 5u);
  EXPECT_EQ(r.qos.extra, 1);
  EXPECT_EQ(r.ssrc, kRequestSsrc);
  EXPECT_EQ(r.node.to_string(), "node-7");
  EXPECT_EQ(r.session.to_string(), "session-7");
  EXPECT_EQ(r.word186, 0xCAFEBABEu);
  EXPECT_EQ(r.value, 0x0102030405060708ull);
  EXPECT_EQ(r.kind, 1);
  EXPECT_EQ(r.request_value, -16);
  EXPECT_EQ(r.echo, 0x44332211);
  request->release();
}

// An empty name and a missing terminator both parse. Refused are a stated length of zero, a length
// reaching past the datagram, such as 6 for the four characters of a.ts, and an end cut off inside
// the fields. A NUL inside the name is refused too, not taken as the end of a shorter name. The
// path and option of refused rows are not compared.
INSTANTIATE_TEST_SUITE_P(
    Table, DownloadRequestParse,
    ::testing::Values(
        download_parse_case{"id123", named("movies/a.ts"), 0, true, "movies/a.ts", 0xFF},
        download_parse_case{"id125_block3", ext({7, 1, 2}, "abcd"), 0, true, "abcd", 7},
        download_parse_case{"id125_empty_block", ext({}, "abcd"), 0, true, "abcd", 0xFF},
        download_parse_case{"empty_name", named(""), 0, true, "", 0xFF},
        download_parse_case{"without_terminator", named("a.ts", -1, false), 0, true, "a.ts",
                            0xFF},
        download_parse_case{"name_length_zero", named("a.ts", 0), 0, false, "", 0},
        download_parse_case{"name_past_datagram", named("a.ts", 6, false), 0, false, "", 0},
        download_parse_case{"name_length_max", named("a.ts", 0xFFFF), 0, false, "", 0},
        download_parse_case{"nul_inside_name", named(std::string("ab\0cd", 5)), 0, false, "", 0},
        download_parse_case{"id125_block_past_datagram", ext({7, 1, 2}, "abcd"), 5, false, "", 0},
        download_parse_case{"ends_inside_name_length", named(""), 2, false, "", 0},
        download_parse_case{"id125_ends_before_block_length", ext({}, ""), 2, false, "", 0}),
    [](const ::testing::TestParamInfo<download_parse_case>& i) {
      // GoogleTest builds the test's name from this, so row names must be unique and hold only
      // letters, digits and underscores.
      return std::string(i.param.name);
    });

// A receiver's node id with bytes after a NUL is its text: the server's table and the pages
// find such a client by the text the pages show.
TEST(DownloadRequestParse, TheNodeIdEndsAtItsFirstNul) {
  download_request_fields f;
  f.node = std::string("node-7\0tail", 11);
  auto request = datagram(download_request_bytes(f));
  download_request r;
  ASSERT_TRUE(download_request::parse(request.get(), r));
  EXPECT_EQ(r.node, node_guid("node-7"));
  request->release();
}

TEST(DownloadRequestPeer, IsReadOnlyWhenItArrived) {
  bytes_t bytes = download_request_bytes(download_request_fields());
  bytes[12 + 185] = PT_Server;
  // The peer type is byte 185 of the message, so 186 bytes after the leading 12 are just enough;
  // with one fewer, below, it counts as not arrived.
  bytes.resize(12 + 186);
  auto request = datagram(bytes);
  uint8_t peer = 0;
  EXPECT_TRUE(download_request::peer_type_of(request.get(), peer));
  EXPECT_EQ(peer, PT_Server);
  request->length -= 1;
  EXPECT_FALSE(download_request::peer_type_of(request.get(), peer));
  request->release();
}

TEST(DownloadReplyBytes, OkIsSixtyTwoBytes) {
  auto reply = reply_buffer();
  download_reply::connect_data d;
  d.ssrc = 0x11223344;
  d.max_packet_rate = 900;
  d.reserved = 0x0BADF00D;
  d.max_latency = 4464;
  d.file_size = 0x0000000123456789ull;
  d.duration_ms = 3600000;
  d.kind = 1;
  d.echo = 0x44332211;
  d.transport_stream = true;
  d.interval = 0x1234;
  ASSERT_TRUE(download_reply::ok(reply.get(), d, V2_DOWNLOAD_SOURCE_EXT));
  // Numbers are little-endian, 900 becoming 84 03 and 4464 becoming 70 11 00 00, except the
  // closing interval, where 0x1234 is sent as 12 34. The length field holds 0x32, or 50: the 62
  // bytes less the leading 12.
  EXPECT_EQ(valid(*reply), hex("00 00 00 00 00 00 00 00 00 00 00 00"
                               " 1E 11 4A BF 32 00 00 00 7D 00 00 00 00 00 00 00"
                               " 44 33 22 11  84 03  0D F0 AD 0B  70 11 00 00"
                               " 89 67 45 23 01 00 00 00  80 EE 36 00  01  11 22 33 44"
                               " 06  12 34"));
}

struct ok_flags_case {
  const char* name;
  uint32_t kind;
  bool transport_stream;
  uint16_t rate_code;
  uint8_t flags;
  uint16_t rate;
};

void PrintTo(const ok_flags_case& c, std::ostream* os) { *os << c.name; }

class DownloadReplyFlags : public ::testing::TestWithParam<ok_flags_case> {};

TEST_P(DownloadReplyFlags, FollowTheKindAndTheRateIsClamped) {
  const ok_flags_case& c = GetParam();
  auto reply = reply_buffer();
  download_reply::connect_data d;
  d.kind = c.kind;
  d.transport_stream = c.transport_stream;
  d.max_packet_rate = c.rate_code;
  ASSERT_TRUE(download_reply::ok(reply.get(), d, V2_DOWNLOAD_SOURCE));
  ASSERT_EQ(reply->length, 62u);
  EXPECT_EQ(reply->data[12 + 47], c.flags);
  EXPECT_EQ(byte_order::load_le16(reply->data + 12 + 20), c.rate);
}

// A transport stream adds 0x02 to the flags, turning 0x04 into 0x06, and kind 2 adds 0x08, giving
// 0x0C. A rate of 0 is sent as 1024 and one above 32768 as 32768.
INSTANTIATE_TEST_SUITE_P(
    Table, DownloadReplyFlags,
    ::testing::Values(ok_flags_case{"progressive", 1, false, 500, 0x04, 500},
                      ok_flags_case{"progressive_transport_stream", 1, true, 500, 0x06, 500},
                      ok_flags_case{"download", 2, false, 500, 0x0C, 500},
                      ok_flags_case{"rate_zero", 2, false, 0, 0x0C, 1024},
                      ok_flags_case{"rate_40000", 1, false, 40000, 0x04, 32768},
                      ok_flags_case{"rate_32768", 1, false, 32768, 0x04, 32768}),
    [](const ::testing::TestParamInfo<ok_flags_case>& i) { return std::string(i.param.name); });

TEST(DownloadReplyBytes, ErrorsMapToTheirResults) {
  const struct {
    download_acceptor_handler::download_acceptor_error error;
    uint8_t result;
    const char* line;
  } rows[] = {
      {download_acceptor_handler::download_file_not_found, 10,
       "[W] download_acceptor::form_reply_error - file not found (sending redirect error)"},
      {download_acceptor_handler::download_generic_error, 1,
       "[W] download_acceptor::form_reply_error - generic error"},
      {download_acceptor_handler::download_full, 3,
       "[W] download_acceptor::form_reply_error - !FULL!"},
      {download_acceptor_handler::download_not_supported, 4,
       "[W] download_acceptor::form_reply_error - not supported error"},
      {download_acceptor_handler::download_already_connected, 8,
       "[W] download_acceptor::form_reply_error - !Already Connected!"},
  };
  for (const auto& r : rows) {
    auto reply = reply_buffer();
    // Buffer and capture are made anew for each row, so nothing left by the row before can satisfy
    // this one.
    log_capture log(3);
    ASSERT_TRUE(download_reply::error(reply.get(), r.error, V2_DOWNLOAD_SOURCE)) << r.line;
    bytes_t expected =
        hex("00 00 00 00 00 00 00 00 00 00 00 00"
            " 1E 11 4A BF 10 00 00 00 7B 00 00 00 00 00 00 00");
    expected[24] = r.result;
    EXPECT_EQ(valid(*reply), expected) << r.line;
    EXPECT_EQ(log.lines(), std::vector<std::string>{r.line});
  }
  // Accepted and redirect have no error reply, and a null buffer is refused as well: each call
  // returns false.
  auto reply = reply_buffer();
  EXPECT_FALSE(
      download_reply::error(reply.get(), download_acceptor_handler::download_accepted, 123));
  EXPECT_FALSE(
      download_reply::error(reply.get(), download_acceptor_handler::download_redirect, 123));
  EXPECT_FALSE(download_reply::error(nullptr, download_acceptor_handler::download_full, 123));
}

TEST(DownloadReplyBytes, RedirectCarriesAtMostSixtyThreeCharacters) {
  auto reply = reply_buffer();
  log_capture log(3);
  const std::string address(70, 'r');
  ASSERT_TRUE(download_reply::redirect(reply.get(), node_guid("node-7"), address, 123));
  // 12 leading bytes, 16 of header and an address field of 64 make 92. Of the 70 characters 63 are
  // sent and the last byte stays zero, while the log line shows all 70.
  ASSERT_EQ(reply->length, 92u);
  bytes_t expected =
      hex("00 00 00 00 00 00 00 00 00 00 00 00"
          " 1E 11 4A BF 50 00 00 00 7B 00 00 00 07 00 00 00");
  expected.insert(expected.end(), 63, 'r');
  expected.push_back(0);
  EXPECT_EQ(valid(*reply), expected);
  EXPECT_EQ(log.lines(),
            std::vector<std::string>{
                "[W] download_acceptor::form_reply_redirect - redirecting node-7 to " + address});
}

// ---- V2_PULL_SOURCE and V2_PORT_TEST ---------------------------------------------------

TEST(PullRequestParse, LengthTwoFortyNineTakesEveryDefault) {
  // 249 is the shortest length shown to parse; 248 is refused further down. The optional fields
  // take the defaults below, while ssrc, rtt and the ids are still read from the request.
  auto request = datagram(pull_request_bytes(249));
  pull_request r;
  ASSERT_TRUE(pull_request::parse(request.get(), r));
  EXPECT_EQ(r.max_latency, 8000);
  EXPECT_EQ(r.echo, 0u);
  EXPECT_EQ(r.progressive, 0);
  EXPECT_EQ(r.download, 0);
  EXPECT_EQ(r.request_value, -1);
  EXPECT_EQ(r.bit_rate, 0u);
  EXPECT_EQ(r.option, 0xFF);
  EXPECT_EQ(r.value253, -1.0f);
  EXPECT_EQ(r.byte265, 1);
  EXPECT_EQ(r.rtt, 80u);
  EXPECT_EQ(r.ssrc, kRequestSsrc);
  EXPECT_EQ(r.node.to_string(), "pull-node");
  EXPECT_EQ(r.session.to_string(), "pull-session");
  EXPECT_EQ(r.stream.to_string(), "movies/a.ts");
  request->release();
}

TEST(PullRequestParse, LengthTwoSeventySixReadsEveryField) {
  auto request = datagram(pull_request_bytes(276));
  pull_request r;
  ASSERT_TRUE(pull_request::parse(request.get(), r));
  EXPECT_EQ(r.word249, 0x01020304u);
  EXPECT_EQ(r.value253, 1.5f);
  EXPECT_EQ(r.max_latency, 3000);
  EXPECT_EQ(r.echo, 0x0A0B0C0Du);
  EXPECT_EQ(r.progressive, 1);
  EXPECT_EQ(r.byte265, 9);
  EXPECT_EQ(r.download, 1);
  EXPECT_EQ(r.request_value, 77);
  EXPECT_EQ(r.bit_rate, 2500000u);
  EXPECT_EQ(r.option, 0x42);
  request->release();
}

TEST(PullRequestParse, LengthTwoSeventyThreeLeavesTheRateUnread) {
  auto request = datagram(pull_request_bytes(273));
  pull_request r;
  ASSERT_TRUE(pull_request::parse(request.get(), r));
  // At 273 bytes download and request_value are read, but bit_rate and option keep the defaults
  // they have at length 249; at 276 all four are read.
  EXPECT_EQ(r.download, 1);
  EXPECT_EQ(r.request_value, 77);
  EXPECT_EQ(r.bit_rate, 0u);
  EXPECT_EQ(r.option, 0xFF);
  request->release();
}

TEST(PullRequestParse, RefusesWhatEndsBeforeItsFields) {
  bytes_t shorter_than_length = pull_request_bytes(276);
  // 260 bytes would cover the 249 that must arrive, so the refusal comes from the stated length
  // reaching past what came.
  shorter_than_length.resize(12 + 260);  // the length field still says 276
  bytes_t before_fixed_part = pull_request_bytes(249);
  before_fixed_part.resize(12 + 248);
  for (const bytes_t& bytes : {shorter_than_length, before_fixed_part}) {
    auto request = datagram(bytes);
    pull_request r;
    EXPECT_FALSE(pull_request::parse(request.get(), r)) << bytes.size();
    request->release();
  }
  auto request = datagram(before_fixed_part);
  uint8_t peer = 0;
  EXPECT_FALSE(pull_request::peer_type_of(request.get(), peer));
  request->release();
}

TEST(PullReplyBytes, OkWithoutInfoStillCarriesTheClampedRate) {
  auto reply = reply_buffer();
  pull_reply::connect_data d;
  d.ssrc = 0x11223344;
  d.echo = 0x0A0B0C0D;
  d.flag = 1;
  d.max_latency = 3000;
  ASSERT_TRUE(pull_reply::ok(reply.get(), d));
  ASSERT_EQ(reply->length, 1282u);
  // Without info, byte 20 of the message is 0, yet the info's 1240 bytes are still sent, from 21
  // to 1260, all zero but for the rate 740 bytes into them. Echo, flag and latency follow at 1261,
  // 1265 and 1266, which ends the message at 1270, or F6 04 in the length field.
  bytes_t expected(1282, 0);
  const bytes_t head = hex("1E 11 4A BF F6 04 00 00 65 00 00 00 00 00 00 00 44 33 22 11 00");
  std::copy(head.begin(), head.end(), expected.begin() + 12);
  expected[12 + 21 + 740] = 0x00;  // 1024, little-endian
  expected[12 + 21 + 741] = 0x04;
  put_le(expected, 12 + 1261, 0x0A0B0C0D, 4);
  expected[12 + 1265] = 1;
  put_le(expected, 12 + 1266, 3000, 4);
  EXPECT_EQ(valid(*reply), expected);
}

TEST(PullReplyBytes, OkWithInfoCopiesItWithTheRateClamped) {
  auto reply = reply_buffer();
  SourceInfo info;
  info.stream_id = "cartoon.ts";
  info.packet_rate_code = 9000;
  info.file_size = 77;
  info.source_type = 12;
  pull_reply::connect_data d;
  d.has_info = true;
  d.info = &info;
  ASSERT_TRUE(pull_reply::ok(reply.get(), d));
  EXPECT_EQ(reply->data[12 + 20], 1);
  SourceInfo sent = SourceInfo::read(reply->data + 12 + 21);
  // Pull replies cap the rate at 8192, so 9000 is cut; download replies let rates up to 32768
  // through.
  EXPECT_EQ(sent.packet_rate_code, 8192);
  EXPECT_EQ(sent.stream_id, "cartoon.ts");
  EXPECT_EQ(sent.file_size, 77u);
  EXPECT_EQ(sent.source_type, 12);

  // The capture begins after the successful reply, so it must hold the refusal's line alone.
  // has_info is still true, which makes the null pointer an error.
  log_capture log(4);
  d.info = nullptr;
  EXPECT_FALSE(pull_reply::ok(reply.get(), d));
  EXPECT_EQ(log.lines(), std::vector<std::string>{
                             "[E] pull_acceptor::form_pull_response_message - info pointer not  "
                             "filled"});
}

TEST(PullReplyBytes, ErrorsMapToTheirResults) {
  // Full, not supported, already connected and not found carry the same results as in download
  // replies: 3, 4, 8 and 10. The message id differs, 65 in the dump instead of 7B.
  const struct {
    pull_acceptor_handler::pull_acceptor_error error;
    uint8_t result;
    const char* line;
  } rows[] = {
      {pull_acceptor_handler::pull_generic_error, 1,
       "[W] pull_acceptor::form_response_error - generic error"},
      {pull_acceptor_handler::pull_full, 3, "[W] pull_acceptor::form_response_error - !FULL!"},
      {pull_acceptor_handler::pull_not_supported, 4,
       "[W] pull_acceptor::form_response_error - not supported in current mode"},
      {pull_acceptor_handler::pull_already_connected, 8,
       "[W] pull_acceptor::form_response_error - !Already Connected!"},
      {pull_acceptor_handler::pull_channel_not_found, 10,
       "[W] pull_acceptor::form_response_error - channel not found"},
  };
  for (const auto& r : rows) {
    auto reply = reply_buffer();
    log_capture log(3);
    ASSERT_TRUE(pull_reply::error(reply.get(), r.error)) << r.line;
    bytes_t expected =
        hex("00 00 00 00 00 00 00 00 00 00 00 00"
            " 1E 11 4A BF 10 00 00 00 65 00 00 00 00 00 00 00");
    expected[24] = r.result;
    EXPECT_EQ(valid(*reply), expected) << r.line;
    EXPECT_EQ(log.lines(), std::vector<std::string>{r.line});
  }
  auto reply = reply_buffer();
  log_capture log(3);
  EXPECT_FALSE(pull_reply::error(reply.get(), pull_acceptor_handler::pull_redirect));
  // The cast gives a value outside the table. Both calls return false, but together they leave
  // just one line.
  EXPECT_FALSE(pull_reply::error(reply.get(), pull_acceptor_handler::pull_acceptor_error(7)));
  EXPECT_EQ(log.lines(), std::vector<std::string>{
                             "[E] pull_acceptor::form_response_error - non error code (1) "
                             "delivered to error function"});
}

TEST(PullReplyBytes, RedirectCarriesTheAddress) {
  auto reply = reply_buffer();
  log_capture log(3);
  ASSERT_TRUE(pull_reply::redirect(reply.get(), node_guid("n"), "10.0.0.2"));
  bytes_t expected =
      hex("00 00 00 00 00 00 00 00 00 00 00 00"
          " 1E 11 4A BF 50 00 00 00 65 00 00 00 07 00 00 00"
          " 31 30 2E 30 2E 30 2E 32");
  // The unused rest of the 64 byte address field must be zeros, not the buffer's pattern.
  expected.resize(92, 0);
  EXPECT_EQ(valid(*reply), expected);
  EXPECT_EQ(log.lines(), std::vector<std::string>{
                             "[W] pull_acceptor::form_response_redirect - redirecting n to "
                             "10.0.0.2"});
}

TEST(PortTestBytes, AnswerFillsTheBufferLessAHundredWithZeros) {
  bytes_t bytes = request_datagram(V2_PORT_TEST, 14);
  // The port sits 12 bytes into the message, so at 24 here; 2077 is 0x081D and comes back as 1D
  // 08.
  put_le(bytes, 24, 2077, 2);
  auto request = datagram(bytes);
  auto reply = reply_buffer(1452);
  ASSERT_TRUE(pull_reply::port_test(request.get(), reply.get()));
  // 1352 of the buffer's 1452 bytes go out, but the length field says 0x12, or 18: 16 of header
  // and 2 of port. The filling behind them is not counted there.
  bytes_t expected(1352, 0);
  const bytes_t head = hex("1E 11 4A BF 12 00 00 00 6B 00 00 00 00 00 00 00 1D 08");
  std::copy(head.begin(), head.end(), expected.begin() + 12);
  EXPECT_EQ(valid(*reply), expected);
  EXPECT_EQ(valid(*request), bytes);
  request->release();
}

TEST(PortTestBytes, ARequestWithoutItsPortGetsResultOne) {
  // 13 bytes hold only half of the port. The call still succeeds, forming a 28 byte answer with
  // result 1 and no filling.
  auto request = datagram(request_datagram(V2_PORT_TEST, 13));
  auto reply = reply_buffer(1452);
  ASSERT_TRUE(pull_reply::port_test(request.get(), reply.get()));
  EXPECT_EQ(valid(*reply), hex("00 00 00 00 00 00 00 00 00 00 00 00"
                               " 1E 11 4A BF 10 00 00 00 6B 00 00 00 01 00 00 00"));
  request->release();
}

// ---- stream ids ------------------------------------------------------------------------

struct stream_id_case {
  const char* name;
  std::string path;
  bool formed;
  std::string field;  // the 64 bytes up to the last non-zero one
};

void PrintTo(const stream_id_case& c, std::ostream* os) { *os << c.name; }

class StreamIds : public ::testing::TestWithParam<stream_id_case> {};

TEST_P(StreamIds, HoldTheNameAndTheFoldersEnd) {
  const stream_id_case& c = GetParam();
  // A known starting value shows that a refused path leaves the caller's id as it was.
  stream_guid id("untouched");
  ASSERT_EQ(vod_stream_id::form(c.path, id), c.formed);
  if (!c.formed) {
    EXPECT_EQ(id.to_string(), "untouched");
    return;
  }
  // Padded to the full 64 bytes, so leftovers of the old id behind the new text would be seen.
  std::string field(c.field);
  field.resize(64, '\0');
  EXPECT_EQ(std::string(id.bytes(), 64), field);
}

const std::string k100(100, 'f');

// The name comes first, then a NUL and the folder's text, and the last of the 64 bytes stays zero.
// A name alone may therefore take 63. In a folder of 100 characters a name of 43 leaves 63 - 43 -
// 1 = 19 for the folder; a name of 44 would leave 18 and is refused.
INSTANTIATE_TEST_SUITE_P(
    Table, StreamIds,
    ::testing::Values(
        stream_id_case{"example", "movies/kids/cartoon.ts", true,
                       std::string("cartoon.ts\0movies/kids", 22)},
        stream_id_case{"no_folder_63", std::string(63, 'n'), true, std::string(63, 'n')},
        stream_id_case{"no_folder_64", std::string(64, 'n'), false, ""},
        stream_id_case{"name_43_in_folder_100", k100 + "/" + std::string(43, 'n'), true,
                       std::string(43, 'n') + '\0' + std::string(19, 'f')},
        stream_id_case{"name_44_in_folder_100", k100 + "/" + std::string(44, 'n'), false, ""},
        stream_id_case{"empty", "", false, ""}),
    [](const ::testing::TestParamInfo<stream_id_case>& i) { return std::string(i.param.name); });

TEST(StreamIdLines, NameTheFault) {
  log_capture log(4);
  stream_guid id;
  // An empty path holds no file name, and 64 characters leave no room for a closing zero: each
  // fault has its own line.
  vod_stream_id::form("", id);
  vod_stream_id::form(std::string(64, 'n'), id);
  EXPECT_EQ(log.lines(),
            (std::vector<std::string>{
                "[E] download_sink::form_stream_id - failed to acquire file name. path=",
                "[E] download_sink::form_stream_id - file name too long. file name: " +
                    std::string(64, 'n')}));
}

}  // namespace
