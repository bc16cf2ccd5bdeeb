/*
 * Checks the receiver's messages byte by byte in both directions. Messages it sends are built by
 * the codec and compared with bytes written out by hand, whole for short ones and field by field
 * for long ones. Messages it reads are laid out by the test at fixed offsets and parsed in two
 * steps: read_message checks the header and the record, then a reader for the kind of reply takes
 * the fields from its result. Media packets have a reader of their own. Offsets written as msg(n)
 * count from the record, which starts after the 12-byte header.
 */
#include "tools/receiver/receiver_codec.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "server_datagrams.h"

namespace {

using rk_tools::receiver_codec;
using bytes = std::vector<uint8_t>;
namespace wire = rk_tools::wire;

// Datagram offset of message offset m.
constexpr size_t msg(size_t m) { return 12 + m; }

// A field expected at a datagram offset, as its bytes on the wire.
struct field {
  const char* name;
  // Counted from the start of the datagram, header included.
  size_t at;
  bytes wire;
};

// Checks only the listed ranges, so bytes between them are not compared. On a failed length check
// the helper returns, but the test that called it goes on.
void expect_fields(const bytes& datagram, const std::vector<field>& fields) {
  for (const field& f : fields) {
    SCOPED_TRACE(f.name);
    // Must come before the copy below, which would otherwise read past the end of a short
    // datagram.
    ASSERT_LE(f.at + f.wire.size(), datagram.size());
    EXPECT_EQ(bytes(datagram.begin() + f.at, datagram.begin() + f.at + f.wire.size()), f.wire);
  }
}

// The expected form of a fixed-width text: at most width - 1 characters, the rest zero, so that
// the last byte is zero even for a text that fills the field.
bytes text_bytes(const std::string& s, size_t width) {
  bytes b(width, 0);
  std::memcpy(b.data(), s.data(), std::min(s.size(), width - 1));
  return b;
}

struct whole_case {
  const char* name;
  // What the codec built, already made when the table is set up.
  bytes datagram;
  // The same message written out in full, header first.
  bytes wire;
};

// Numbers are little-endian. The header holds 0x80, the payload type, the kind, the message number
// at 4 and the SSRC at 8. The record follows with a protocol word, a length and an id, and the
// length counts the record itself: 12 for a pause, 13 for a stop with its one-byte reason. A
// one-way message has kind 0 and a resendable one kind 1; an answer's kind is the request's plus
// 2, so 1 becomes 3 and 2 becomes 4. The floats are IEEE 754: 50.0 is 0x42480000 and travels as 00
// 00 48 42.
TEST(ReceiverCodec, SmallMessagesTravelAsTheProtocolSays) {
  // clang-format off
  const whole_case cases[] = {
      {"stop, one-way, reason 4", receiver_codec::stop(4, 5, 0),
       {0x80, 0x60, 0x00, 0x00, 0x05, 0, 0, 0, 0, 0, 0, 0,
        0x1E, 0x11, 0x4A, 0xBF, 13, 0, 0, 0, 103, 0, 0, 0, 4}},
      {"pause, resendable", receiver_codec::pause(1, 0x11223344),
       {0x80, 0x60, 0x01, 0x00, 0x01, 0, 0, 0, 0x44, 0x33, 0x22, 0x11,
        0x1E, 0x11, 0x4A, 0xBF, 12, 0, 0, 0, 104, 0, 0, 0}},
      {"resume", receiver_codec::resume(2, 0x11223344),
       {0x80, 0x60, 0x01, 0x00, 0x02, 0, 0, 0, 0x44, 0x33, 0x22, 0x11,
        0x1E, 0x11, 0x4A, 0xBF, 12, 0, 0, 0, 105, 0, 0, 0}},
      {"seek to 50 percent", receiver_codec::seek(50.0f, 3, 1),
       {0x80, 0x60, 0x01, 0x00, 0x03, 0, 0, 0, 1, 0, 0, 0,
        0x1E, 0x11, 0x4A, 0xBF, 16, 0, 0, 0, 114, 0, 0, 0, 0x00, 0x00, 0x48, 0x42}},
      {"seek to byte 0x0102030405", receiver_codec::bytes_seek(0x0102030405, 4, 1),
       {0x80, 0x60, 0x01, 0x00, 0x04, 0, 0, 0, 1, 0, 0, 0,
        0x1E, 0x11, 0x4A, 0xBF, 20, 0, 0, 0, 122, 0, 0, 0,
        0x05, 0x04, 0x03, 0x02, 0x01, 0, 0, 0}},
      {"play rate 2.0, one-way: the server answers nothing",
       receiver_codec::set_playrate(2.0f, -1, 6, 1),
       {0x80, 0x60, 0x00, 0x00, 0x06, 0, 0, 0, 1, 0, 0, 0,
        0x1E, 0x11, 0x4A, 0xBF, 20, 0, 0, 0, 119, 0, 0, 0,
        0x00, 0x00, 0x00, 0x40, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"port test for 2077", receiver_codec::port_test(2077, 1, 1),
       {0x80, 0x60, 0x01, 0x00, 0x01, 0, 0, 0, 1, 0, 0, 0,
        0x1E, 0x11, 0x4A, 0xBF, 14, 0, 0, 0, 107, 0, 0, 0, 0x1D, 0x08}},
      {"answer to a resendable server message: kind 3, its number",
       receiver_codec::answer({wire::kPtSession, wire::kRequestResend, 1, 0}, 0x11223344,
                              wire::kSourceInfo, 0),
       {0x80, 0x60, 0x03, 0x00, 0x01, 0, 0, 0, 0x44, 0x33, 0x22, 0x11,
        0x1E, 0x11, 0x4A, 0xBF, 16, 0, 0, 0, 106, 0, 0, 0, 0, 0, 0, 0}},
      {"answer to kind 2 is kind 4, refusing a multicast group",
       receiver_codec::answer({wire::kPtSession, wire::kRequest, 0xFFFFFFFF, 0}, 7,
                              wire::kConfigMulticast, 4),
       {0x80, 0x60, 0x04, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 7, 0, 0, 0,
        0x1E, 0x11, 0x4A, 0xBF, 16, 0, 0, 0, 115, 0, 0, 0, 4, 0, 0, 0}},
      {"retransmission request, nothing asked", receiver_codec::arq_request(0x11223344, {}),
       {0x80, 0x58, 0, 0, 0, 0, 0, 0, 0x44, 0x33, 0x22, 0x11, 0, 0, 0, 0}},
      {"retransmission request for 10, 11, 0x1ABCDEF",
       receiver_codec::arq_request(1, {10, 11, 0x1ABCDEF}),
       {0x80, 0x58, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 3, 0, 0, 0,
        10, 0, 0, 0, 11, 0, 0, 0, 0xEF, 0xCD, 0xAB, 0x01}},
  };
  // clang-format on
  for (const whole_case& c : cases) {
    SCOPED_TRACE(c.name);
    // Compares the size as well as the bytes, so a stray byte at the end fails too.
    EXPECT_EQ(c.datagram, c.wire);
  }
}

TEST(ReceiverCodec, MigrationRequestAndAnswer) {
  rk_tools::migrate_request r;
  r.position = 0x01020304;
  r.cut_at_new_position = true;
  r.bit_rate = -2;
  r.value3 = 9;
  r.new_ssrc = 0xA1B2C3D4;
  r.file = "b.ts";
  // The length 33 is the 12-byte record, then 4 + 1 + 4 + 1 + 2 + 1 + 4 bytes of fields, then the
  // 4 characters of the name, which has no closing NUL here. The one-byte cut flag leaves the bit
  // rate on an odd offset, so it cannot be written through an aligned pointer. -2 travels as FE FF
  // FF FF.
  const bytes wire_bytes = {
      0x80, 0x60, 0x01, 0x00, 0x07, 0, 0, 0, 0x44, 0x33, 0x22, 0x11,  // header, old SSRC
      0x1E, 0x11, 0x4A, 0xBF, 33,   0, 0, 0, 124,  0,    0,    0,     // protocol, length, id
      0x04, 0x03, 0x02, 0x01,                                         // position
      0x01,                                                           // cut at the new position
      0xFE, 0xFF, 0xFF, 0xFF,                                         // bit rate, unaligned
      9,                                                              // value3
      4,    0,                                                        // name length
      4,                                                              // block before the name
      0xD4, 0xC3, 0xB2, 0xA1,                                         // the new SSRC
      'b',  '.',  't',  's'};
  EXPECT_EQ(receiver_codec::migrate(r, 7, 0x11223344), wire_bytes);

  // Built as the server would answer request 7: kind 3, the same number and SSRC, id 124, length
  // 25. The fields after the record are three 4-byte words and one byte, 12 + 12 + 1.
  bytes answer = server_datagrams::message(3, 7, 0x11223344, 124, 25);
  server_datagrams::le(answer, msg(12), 0, 4);
  server_datagrams::le(answer, msg(16), 12, 4);
  // Read back as a signed number, so this has to come out as -2.
  server_datagrams::le(answer, msg(20), 0xFFFFFFFE, 4);
  answer[msg(24)] = 9;
  rk_tools::session_message m;
  ASSERT_TRUE(receiver_codec::read_message(answer.data(), answer.size(), m));
  rk_tools::migrate_reply reply;
  ASSERT_TRUE(receiver_codec::read_migrate_reply(m, reply));
  EXPECT_EQ(reply.result, 0u);
  EXPECT_EQ(reply.interval, 12u);
  EXPECT_EQ(reply.bit_rate, -2);
  EXPECT_EQ(reply.value3, 9);
  answer.pop_back();  // one byte short of the answer
  // The length has to shrink with the datagram. Left at 25 it would claim a byte that is not
  // there, and read_message would refuse it before the reply reader was tried.
  server_datagrams::le(answer, msg(4), 24, 4);
  ASSERT_TRUE(receiver_codec::read_message(answer.data(), answer.size(), m));
  EXPECT_FALSE(receiver_codec::read_migrate_reply(m, reply));
}

TEST(ReceiverCodec, KeepAliveCarriesStatisticsEchoAndFlowByte) {
  rk_tools::keep_alive ka;
  // Ten different values, so that two fields swapped on the wire would show.
  ka.stats = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  ka.echo = 0xA1B2C3D4;
  ka.flow_byte = 5;
  const bytes with_flow = receiver_codec::keep_alive_message(ka, 9, 0x11223344);
  // 90 bytes without the flow byte, which is appended last, at msg(90).
  ASSERT_EQ(with_flow.size(), 12u + 91);
  expect_fields(with_flow,
                {
                    {"header", 0, {0x80, 0x60, 0x01, 0x00, 9, 0, 0, 0, 0x44, 0x33, 0x22, 0x11}},
                    {"record", msg(0), {0x1E, 0x11, 0x4A, 0xBF, 91, 0, 0, 0, 100, 0, 0, 0}},
                    {"net word 0 unused", msg(12), {0, 0, 0, 0}},
                    {"dropped", msg(16), {1, 0, 0, 0}},
                    {"duplicates", msg(20), {2, 0, 0, 0}},
                    {"packets", msg(24), {3, 0, 0, 0}},
                    {"packet rate", msg(28), {4, 0, 0, 0}},
                    {"jitter", msg(32), {5, 0, 0, 0}},
                    {"bitrate", msg(36), {6, 0, 0, 0}},
                    {"burst loss", msg(44), {7, 0, 0, 0}},
                    {"arq dropped", msg(52), {8, 0, 0, 0}},
                    {"arq recovered", msg(76), {9, 0, 0, 0}},
                    {"arq duplicate", msg(80), {10, 0, 0, 0}},
                    {"echo", msg(84), {0xD4, 0xC3, 0xB2, 0xA1}},
                    {"flow byte", msg(90), {5}},
                });
  // A negative flow byte means none is sent: the message ends one byte earlier and its length
  // field says 90.
  ka.flow_byte = -1;
  const bytes without = receiver_codec::keep_alive_message(ka, 9, 0x11223344);
  ASSERT_EQ(without.size(), 12u + 90);
  EXPECT_EQ(without[msg(4)], 90);
}

TEST(ReceiverCodec, DownloadRequestInBothForms) {
  rk_tools::download_request r;
  // More than 16 bits can hold: 70000 is 0x00011170 and needs all four bytes, 70 11 01 00.
  r.max_latency_ms = 70000;
  r.rtt_ms = 0x01020304;
  r.jitter_ms = 7;
  r.extra = 1;
  r.node_id = "node-1";
  r.session_id = "sess";
  r.peer_type = 3;
  r.value = 0x0102030405060708ull;
  r.kind = 2;
  r.request_value = -1;
  r.echo = 0x11223344;
  r.path = "a.ts";
  const bytes plain = receiver_codec::download(r, 1, 0xCAFEBABE);
  // 211 bytes up to the path, then "a.ts" and its NUL. The record's length is therefore 216, and
  // the name length 5.
  ASSERT_EQ(plain.size(), 12u + 211 + 5);
  expect_fields(plain,
                {
                    {"header", 0, {0x80, 0x60, 0x01, 0x00, 1, 0, 0, 0, 0xBE, 0xBA, 0xFE, 0xCA}},
                    {"record", msg(0), {0x1E, 0x11, 0x4A, 0xBF, 216, 0, 0, 0, 123, 0, 0, 0}},
                    {"latency", msg(12), {0x70, 0x11, 0x01, 0x00}},
                    {"rtt", msg(16), {4, 3, 2, 1}},
                    {"jitter", msg(20), {7, 0, 0, 0}},
                    {"extra", msg(24), {1}},
                    {"node id", msg(25), text_bytes("node-1", 128)},
                    {"session id", msg(153), text_bytes("sess", 32)},
                    {"peer type", msg(185), {3}},
                    {"value", msg(190), {8, 7, 6, 5, 4, 3, 2, 1}},
                    {"kind", msg(198), {2}},
                    {"request value", msg(199), {0xFF, 0xFF, 0xFF, 0xFF}},
                    {"echo", msg(203), {0x44, 0x33, 0x22, 0x11}},
                    {"name length counts the NUL", msg(209), {5, 0}},
                    {"path", msg(211), {'a', '.', 't', 's', 0}},
                });

  // Any extension switches the request to its other form, with id 125 in place of 123. A length
  // byte at msg(211) and the block itself push the path back to msg(215), which makes 212 + 3 + 5
  // = 220.
  r.extension = {0x42, 0, 0};
  const bytes extended = receiver_codec::download(r, 1, 0xCAFEBABE);
  ASSERT_EQ(extended.size(), 12u + 212 + 3 + 5);
  expect_fields(extended,
                {
                    {"record", msg(0), {0x1E, 0x11, 0x4A, 0xBF, 220, 0, 0, 0, 125, 0, 0, 0}},
                    {"block length", msg(211), {3}},
                    {"block, option first", msg(212), {0x42, 0, 0}},
                    {"path after the block", msg(215), {'a', '.', 't', 's', 0}},
                });
}

TEST(ReceiverCodec, TextFieldsKeepTheirLastByteZero) {
  rk_tools::download_request r;
  // Longer than the 128 and 32 bytes of their fields, so both are cut and must not run into the
  // field that follows.
  r.node_id = std::string(200, 'n');
  r.session_id = std::string(40, 's');
  r.path = "x";
  const bytes d = receiver_codec::download(r, 1, 1);
  expect_fields(d, {{"node id cut to 127", msg(25), text_bytes(std::string(127, 'n'), 128)},
                    {"session id cut to 31", msg(153), text_bytes(std::string(31, 's'), 32)}});
  // The name length is 16 bits wide and the block length 8: longer ones are cut to fit.
  r.path = std::string(70000, 'p');
  // Too long for its length byte. The block is cut to 255, not wrapped: 300 modulo 256 would
  // announce 44 bytes and the path would be looked for in the wrong place.
  r.extension.assign(300, 1);
  const bytes cut = receiver_codec::download(r, 1, 1);
  // The path field ends up 65535 bytes long with its NUL counted, so 65534 of the 70000 characters
  // are kept.
  ASSERT_EQ(cut.size(), 12u + 212 + 255 + 0xFFFF);
  // The lengths must match what was really written, and the last byte must still be the NUL after
  // the cut.
  expect_fields(cut, {{"block length", msg(211), {0xFF}},
                      {"name length", msg(209), {0xFF, 0xFF}},
                      {"name ends in NUL", cut.size() - 2, {'p', 0}}});
}

TEST(ReceiverCodec, PullRequestCarriesEveryOptionalField) {
  rk_tools::pull_request r;
  r.rtt_half_ms = 40;
  r.node_id = "n";
  r.session_id = "s";
  r.stream_id = "movies/a.ts";
  r.max_latency_ms = 3000;
  r.echo = 0x01020304;
  // On the wire an unused byte lies between this field and download. Nothing set here feeds it,
  // and it is expected to be 1.
  r.progressive = 1;
  r.download = 0;
  r.request_value = 7;
  r.bit_rate_kbps = 2500;
  r.option = 0xFF;
  const bytes d = receiver_codec::pull(r, 1, 9);
  // The size is fixed, because each text has a padded field of its own, the stream id included.
  // 276 is 0x0114, so the length travels as 14 01.
  ASSERT_EQ(d.size(), 12u + 276);
  expect_fields(d,
                {
                    {"record", msg(0), {0x1E, 0x11, 0x4A, 0xBF, 0x14, 0x01, 0, 0, 101, 0, 0, 0}},
                    {"half rtt", msg(16), {40, 0, 0, 0}},
                    {"node id", msg(24), text_bytes("n", 128)},
                    {"session id", msg(152), text_bytes("s", 32)},
                    {"stream id", msg(184), text_bytes("movies/a.ts", 64)},
                    {"latency", msg(258), {0xB8, 0x0B}},
                    {"echo", msg(260), {4, 3, 2, 1}},
                    {"progressive, unused, download", msg(264), {1, 1, 0}},
                    {"request value", msg(267), {7, 0, 0, 0}},
                    {"kbit/s", msg(271), {0xC4, 0x09}},
                    {"option", msg(275), {0xFF}},
                });
}

// Overwrites bytes in place and does not grow the datagram, so at plus the size of b must stay
// within d.
void put(bytes& d, size_t at, const bytes& b) { std::memcpy(&d[at], b.data(), b.size()); }

TEST(ReceiverCodec, ReadsTheDownloadOkReply) {
  // A length of 50 is the shortest ok reply that is accepted. The result at msg(12) is not written
  // below, so it stays 0, which means ok.
  bytes d = server_datagrams::message(3, 1, 0xCAFEBABE, 123, 50);
  ASSERT_EQ(d.size(), 62u);
  put(d, msg(16), {0xBE, 0xBA, 0xFE, 0xCA});
  put(d, msg(20), {0x00, 0x04});        // packet rate 1024
  put(d, msg(26), {0x70, 0x11, 0, 0});  // latency 4464
  // Eight bytes, lowest first, and each one different, so a size read with only 32 bits would not
  // match.
  put(d, msg(30), {0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01});
  put(d, msg(38), {0xE8, 0x03, 0, 0});  // 1000 ms
  put(d, msg(42), {2});
  put(d, msg(43), {0x44, 0x33, 0x22, 0x11});
  put(d, msg(47), {0x0C});
  put(d, msg(48), {0x01, 0x02});  // interval, big-endian
  rk_tools::session_message m;
  ASSERT_TRUE(receiver_codec::read_message(d.data(), d.size(), m));
  EXPECT_EQ(m.header.kind, wire::kReplyResend);
  EXPECT_EQ(m.header.ssrc, 0xCAFEBABEu);
  rk_tools::open_reply r;
  ASSERT_TRUE(receiver_codec::read_open_reply(m, r));
  EXPECT_EQ(r.result, 0u);
  EXPECT_EQ(r.ssrc, 0xCAFEBABEu);
  EXPECT_EQ(r.max_packet_rate, 1024u);
  EXPECT_EQ(r.max_latency, 4464u);
  EXPECT_EQ(r.file_size, 0x0102030405060708ull);
  EXPECT_EQ(r.duration_ms, 1000u);
  EXPECT_EQ(r.kind, 2);
  EXPECT_EQ(r.echo, 0x11223344);
  EXPECT_EQ(r.flags, 0x0C);
  // The one field here read high byte first: 01 02 is 0x0102, where the order of the other fields
  // would give 0x0201.
  EXPECT_EQ(r.interval, 0x0102);

  // One byte is taken off and the length lowered to match. The message is then still whole for
  // read_message, and it is the reply reader that must refuse it.
  bytes short_ok(d.begin(), d.end() - 1);
  short_ok[msg(4)] = 49;
  ASSERT_TRUE(receiver_codec::read_message(short_ok.data(), short_ok.size(), m));
  EXPECT_FALSE(receiver_codec::read_open_reply(m, r)) << "an ok reply shorter than 50";
}

TEST(ReceiverCodec, ReadsErrorRedirectAndPullReplies) {
  struct reply_case {
    const char* name;
    bytes datagram;
    uint32_t result;
    std::string redirect;
  };
  // An error needs only its result, so 16 bytes are enough here although an ok reply needs 50.
  bytes error = server_datagrams::message(3, 1, 1, 123, 16);
  put(error, msg(12), {10, 0, 0, 0});
  // The result is followed by a 64-byte text field with the address to go to.
  bytes redirect = server_datagrams::message(3, 1, 1, 125, 80);
  put(redirect, msg(12), {7, 0, 0, 0});
  put(redirect, msg(16), text_bytes("192.0.2.9", 64));
  bytes pull_error = server_datagrams::message(3, 1, 1, 101, 16);
  put(pull_error, msg(12), {8, 0, 0, 0});
  const reply_case cases[] = {
      {"not found, 28 bytes", error, 10, ""},
      {"redirect, 92 bytes", redirect, 7, "192.0.2.9"},
      {"pull form, already connected", pull_error, 8, ""},
  };
  for (const reply_case& c : cases) {
    SCOPED_TRACE(c.name);
    rk_tools::session_message m;
    rk_tools::open_reply r;
    ASSERT_TRUE(receiver_codec::read_message(c.datagram.data(), c.datagram.size(), m));
    // The same reader takes ids 101, 123 and 125, so callers need not know which form of request
    // was answered.
    ASSERT_TRUE(receiver_codec::read_open_reply(m, r));
    EXPECT_EQ(r.result, c.result);
    EXPECT_EQ(r.redirect, c.redirect);
  }

  bytes pull_ok = server_datagrams::message(3, 1, 5, 101, 1270);
  ASSERT_EQ(pull_ok.size(), 1282u);
  // The stream information starts at an odd offset and takes 1240 bytes, up to msg(1260). The
  // offsets added to info below count from its start.
  const size_t info = msg(21);
  put(pull_ok, msg(16), {5, 0, 0, 0});
  // Marks that the information block is present; it comes back as has_info.
  put(pull_ok, msg(20), {1});
  put(pull_ok, info + 176, text_bytes("a.ts", 64));
  put(pull_ok, info + 740, {0x00, 0x20});  // 8192
  put(pull_ok, info + 746, {0x00, 0x10, 0, 0, 0, 0, 0, 0});
  put(pull_ok, info + 754, {12, 0, 0, 0});
  // The pull reply gives the duration in seconds, so 3 is expected back as 3000 ms. The download
  // reply carries milliseconds and is taken as it is.
  put(pull_ok, info + 1235, {3, 0, 0, 0});
  put(pull_ok, info + 1239, {14});
  put(pull_ok, msg(1261), {0x78, 0x56, 0x34, 0x12});
  put(pull_ok, msg(1265), {1});
  put(pull_ok, msg(1266), {0x40, 0x1F, 0, 0});
  rk_tools::session_message m;
  rk_tools::open_reply r;
  ASSERT_TRUE(receiver_codec::read_message(pull_ok.data(), pull_ok.size(), m));
  ASSERT_TRUE(receiver_codec::read_open_reply(m, r));
  EXPECT_EQ(r.ssrc, 5u);
  EXPECT_TRUE(r.has_info);
  EXPECT_EQ(r.stream_id, "a.ts");
  EXPECT_EQ(r.max_packet_rate, 8192u);
  EXPECT_EQ(r.file_size, 0x1000u);
  EXPECT_EQ(r.interval, 12);
  EXPECT_EQ(r.duration_ms, 3000u);
  EXPECT_EQ(r.source_type, 14);
  EXPECT_EQ(r.echo, 0x12345678);
  EXPECT_EQ(r.flags, 1);
  EXPECT_EQ(r.max_latency, 8000u);
}

TEST(ReceiverCodec, ReadsKeepAliveRepliesShortAndLong) {
  // 63 is the shortest length accepted, and 1304 the one that must be reported as the long form.
  // The fields checked here lie at the same offsets in both.
  for (size_t length : {size_t{63}, size_t{1304}}) {
    SCOPED_TRACE(length);
    bytes d = server_datagrams::message(3, 2, 1, 100, length);
    // Ten words in a row from msg(16), holding 1 to 10. The first five are expected in net_send
    // and the next five in arq_send.
    for (size_t i = 0; i < 10; ++i) d[msg(16 + 4 * i)] = static_cast<uint8_t>(i + 1);
    put(d, msg(56), {0xD4, 0xC3, 0xB2, 0xA1});
    rk_tools::session_message m;
    rk_tools::keep_alive_reply r;
    ASSERT_TRUE(receiver_codec::read_message(d.data(), d.size(), m));
    ASSERT_TRUE(receiver_codec::read_keep_alive_reply(m, r));
    EXPECT_EQ(r.net_send[0], 1u);
    EXPECT_EQ(r.net_send[4], 5u);
    EXPECT_EQ(r.arq_send[0], 6u);
    EXPECT_EQ(r.arq_send[4], 10u);
    EXPECT_EQ(r.echo, 0xA1B2C3D4u);
    EXPECT_EQ(r.long_reply, length == 1304);
  }
  // One byte below the shortest form. The message itself is whole, so only the keep-alive reader
  // refuses it.
  bytes short_reply = server_datagrams::message(3, 2, 1, 100, 62);
  rk_tools::session_message m;
  rk_tools::keep_alive_reply r;
  ASSERT_TRUE(receiver_codec::read_message(short_reply.data(), short_reply.size(), m));
  EXPECT_FALSE(receiver_codec::read_keep_alive_reply(m, r));
}

TEST(ReceiverCodec, RefusesDatagramsThatAreNotWholeSessionMessages) {
  struct refused_case {
    const char* name;
    bytes datagram;
  };
  bytes too_long = server_datagrams::message(0, 1, 1, 103, 13);
  // The datagram has 12 + 13 = 25 bytes, and a length of 14 would need 26.
  too_long[msg(4)] = 14;  // claims a byte that did not arrive
  bytes media = server_datagrams::message(0, 1, 1, 103, 13);
  media[1] = 0x61;
  bytes tiny = server_datagrams::message(0, 1, 1, 103, 13);
  // One byte short of the 24 that the header and the record take together.
  tiny.resize(23);
  bytes under_record = server_datagrams::message(0, 1, 1, 103, 13);
  // The length includes the 12-byte record, so a value below 12 cannot be right.
  under_record[msg(4)] = 11;
  const refused_case cases[] = {{"length past the datagram", too_long},
                                {"payload type 97", media},
                                {"23 bytes", tiny},
                                {"length under the record", under_record}};
  for (const refused_case& c : cases) {
    SCOPED_TRACE(c.name);
    rk_tools::session_message m;
    EXPECT_FALSE(receiver_codec::read_message(c.datagram.data(), c.datagram.size(), m));
  }
  // The port-test answer is padded past its length: still a message.
  bytes padded = server_datagrams::message(3, 1, 1, 107, 18);
  padded.resize(1352, 0);
  rk_tools::session_message m;
  ASSERT_TRUE(receiver_codec::read_message(padded.data(), padded.size(), m));
  // The size comes from the length field, not from the datagram, so the padding does not reach the
  // readers.
  EXPECT_EQ(m.size, 18u);
  // The marker bit does not hide a session message.
  bytes marked = server_datagrams::message(0, 1, 1, 103, 13);
  // 0xE0 is the marker bit 0x80 on top of the payload type 0x60.
  marked[1] = 0xE0;
  ASSERT_TRUE(receiver_codec::read_message(marked.data(), marked.size(), m));
  // Starts at a value the message does not hold, so that the 0 below shows it was really written.
  uint8_t reason = 0xFF;
  ASSERT_TRUE(receiver_codec::read_stop(m, reason));
  EXPECT_EQ(reason, 0);
}

TEST(ReceiverCodec, ReadsMediaPackets) {
  struct media_case {
    const char* name;
    bytes datagram;
    // Bytes before the payload, given by the caller: 12 + 2 for a download, 12 + 18 for a stream
    // whose packets also carry a block.
    size_t header_room;
    bool late;
    uint32_t sequence;
    uint8_t seek_counter;
    bool end;
    uint8_t flow;
    uint32_t block_word;
    size_t payload;
  };
  // The sequence number has 25 bits in three places: the low 16 in bytes 2 and 3, the next 8 in
  // byte 0, and the top one in the marker bit of byte 1. With AB, EF CD and the marker set it is
  // 0x1ABCDEF; without the marker it is 0xABCDEF.
  const bytes header = {0xAB, 0xE1, 0xEF, 0xCD, 0x78, 0x56, 0x34, 0x12, 0x44, 0x33, 0x22, 0x11};
  // Copies the header and replaces its second byte, so each case chooses its payload type and,
  // through the marker bit, the top bit of its sequence number.
  auto packet = [&](uint8_t type_byte, bytes tail) {
    bytes d = header;
    d[1] = type_byte;
    d.insert(d.end(), tail.begin(), tail.end());
    return d;
  };
  // In the two bytes after the header, the low bits of the first hold the seek counter and its bit
  // 0x04 the end mark; the top three bits of the second hold the flow. So 0A 40 gives counter 2,
  // no end and flow 2, while 0C E0 gives counter 0, the end and flow 7. Payload type 0x58 in place
  // of 0x61 marks a re-sent packet, which is read as late: 0xD8 is that type with the marker bit.
  const media_case cases[] = {
      {"download packet 0x1ABCDEF, 3 payload bytes", packet(0xE1, {0x0A, 0x40, 1, 2, 3}), 14,
       false, 0x1ABCDEF, 2, false, 2, 0, 3},
      {"end-of-file packet, header room only", packet(0x61, {0x0C, 0xE0}), 14, false, 0xABCDEF, 0,
       true, 7, 0, 0},
      {"re-sent packet", packet(0xD8, {0x08, 0x00, 9}), 14, true, 0x1ABCDEF, 0, false, 0, 0, 1},
      {"streaming packet with its block",
       [&] {
         // 18 bytes complete the header room of 30, and the last 2 are payload. The block word
         // starts at the third byte of the tail, where 04 00 01 00 reads as 0x00010004.
         bytes tail(18 + 2, 0);
         tail[0] = 0x09;
         tail[2] = 0x04;
         tail[3] = 0x00;
         tail[4] = 0x01;
         return packet(0x61, tail);
       }(),
       30, false, 0xABCDEF, 1, false, 0, 0x00010004, 2},
  };
  for (const media_case& c : cases) {
    SCOPED_TRACE(c.name);
    rk_tools::media_packet p;
    ASSERT_TRUE(
        receiver_codec::read_media(c.datagram.data(), c.datagram.size(), c.header_room, p));
    EXPECT_EQ(p.late, c.late);
    EXPECT_EQ(p.sequence, c.sequence);
    EXPECT_EQ(p.timestamp, 0x12345678u);
    EXPECT_EQ(p.ssrc, 0x11223344u);
    EXPECT_EQ(p.seek_counter, c.seek_counter);
    EXPECT_EQ(p.end, c.end);
    EXPECT_EQ(p.flow, c.flow);
    EXPECT_EQ(p.block_word, c.block_word);
    EXPECT_EQ(p.payload_size, c.payload);
  }
  rk_tools::media_packet p;
  // 13 bytes in all, one less than the header room. With exactly 14 the packet is valid and has no
  // payload, as the end-of-file case above shows.
  const bytes short_packet = packet(0x61, {0x08});
  EXPECT_FALSE(receiver_codec::read_media(short_packet.data(), short_packet.size(), 14, p));
  // Long enough, but its type 0x60 belongs to session messages.
  const bytes session = packet(0x60, {0x08, 0});
  EXPECT_FALSE(receiver_codec::read_media(session.data(), session.size(), 14, p));
}

TEST(ReceiverCodec, LongRetransmissionRequestsAreCutToWhatTheServerHolds) {
  std::vector<uint32_t> many(1000);
  const bytes d = receiver_codec::arq_request(1, many);
  EXPECT_LE(d.size(), wire::kMaxServerDatagram);
  // A 12-byte header, a 4-byte count, then 4 bytes for each sequence number kept.
  EXPECT_EQ(d.size(), 16 + 4 * wire::kMaxArqEntries);
  // The count must be that of the entries kept, not the 1000 asked for; otherwise the server would
  // look for entries past the end of the datagram.
  EXPECT_EQ(d[12] | (d[13] << 8), static_cast<int>(wire::kMaxArqEntries));
}

}  // namespace
