/*
 * Drives the incremental request parser one byte at a time and checks both its answer and the byte
 * at which the answer came. A table of inputs covers accepted, refused and unfinished requests
 * through a shared feed helper, so a refusal for the wrong reason shows up as a wrong position.
 * Separate tests look at the fields filled in, at joined header lines, at reuse after reset and at
 * the character classes.
 */
#include "http/request_parser.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "http/request.h"

namespace {

// Names the three states of the parser's tribool; "more" stands for indeterminate, when the input
// ran out before a decision.
enum class answer { good, bad, more };

struct parse_case {
  const char* name;
  std::string input;
  answer expected;
  std::size_t answered_at;  // bytes consumed when the answer came; input size for "more"
};

// Feeds bytes one at a time until an answer other than indeterminate.
answer feed(request_parser& parser, request& req, const std::string& input, std::size_t& used) {
  // Set here, so a caller can use the same counter for several inputs.
  used = 0;
  while (used < input.size()) {
    // The count goes up before the answer is looked at, so a refused byte is included. In "GET /
    // HTTP/1\r" the carriage return where a dot was needed gives 13.
    const boost::logic::tribool result = parser.consume(req, input[used++]);
    // An indeterminate tribool counts as false in this test and in the negated one below, so
    // neither returns and the loop takes the next byte.
    if (result) return answer::good;
    if (!result) return answer::bad;
  }
  return answer::more;
}

// Both strings must stay above kCases, which copies them while the file's globals are initialised
// in order.
const std::string kGet = "GET / HTTP/1.1\r\n\r\n";
const std::string kPostHead = "POST /save HTTP/1.1\r\nContent-Length: 3\r\n\r\n";

// GET and POST are complete at the blank line, while HEAD and lower-case "get" leave the parser
// waiting, so those rows expect "more" at the full input size. In "GET  /x" the second space ends
// an empty target, the version must follow, and the slash at byte 6 is refused. Inputs with a NUL
// inside pass their length explicitly, because a string built from the bare literal would end at
// the NUL.
const std::vector<parse_case> kCases = {
    {"plain_get", kGet, answer::good, kGet.size()},
    {"lower_case_get_waits", "get / HTTP/1.1\r\n\r\n", answer::more, 18},
    {"post_head_completes", kPostHead, answer::good, kPostHead.size()},
    {"head_waits_for_ever", "HEAD / HTTP/1.1\r\n\r\n", answer::more, 19},
    {"other_method_body_line_then_closed", "PUT / HTTP/1.1\r\n\r\n\nabc\nx", answer::bad, 24},
    {"other_method_byte_not_line_feed", "PUT / HTTP/1.1\r\n\r\nx", answer::bad, 19},
    {"two_spaces_before_target", "GET  /x HTTP/1.1\r\n\r\n", answer::bad, 6},
    {"two_spaces_then_version_empty_uri", "GET  HTTP/1.1\r\n\r\n", answer::good, 17},
    {"no_space_after_colon", "GET / HTTP/1.1\r\nHost:x\r\n\r\n", answer::bad, 22},
    {"version_without_dot", "GET / HTTP/1\r\n\r\n", answer::bad, 13},
    {"version_many_digits", "GET / HTTP/10.20\r\n\r\n", answer::good, 20},
    {"continuation_before_first_header", "GET / HTTP/1.1\r\n x\r\n\r\n", answer::bad, 17},
    {"high_byte_in_uri", "GET /\x80\xff HTTP/1.1\r\n\r\n", answer::good, 20},
    {"high_byte_in_header_name", "GET / HTTP/1.1\r\nA\x80: b\r\n\r\n", answer::bad, 18},
    {"nul_in_uri", std::string("GET /a\0b HTTP/1.1\r\n\r\n", 21), answer::bad, 7},
    {"tab_in_uri", "GET /a\tb HTTP/1.1\r\n\r\n", answer::bad, 7},
    {"delete_in_uri", "GET /a\x7f HTTP/1.1\r\n\r\n", answer::bad, 7},
    {"escape_in_header_value", "GET / HTTP/1.1\r\nA: \x1b\r\n\r\n", answer::bad, 20},
    {"nul_in_header_value", std::string("GET / HTTP/1.1\r\nA: \0\r\n\r\n", 24), answer::bad, 20},
    {"separator_in_method", "G(T / HTTP/1.1\r\n\r\n", answer::bad, 2},
    {"bare_line_feed_ends_request_line", "GET / HTTP/1.1\n\n", answer::bad, 15},
    {"lower_case_http", "GET / http/1.1\r\n\r\n", answer::bad, 7},
    // A version number that no longer fits an int is refused at the digit that overflows.
    {"version_minor_largest_int", "GET / HTTP/1.2147483647\r\n\r\n", answer::good, 27},
    {"version_minor_past_int", "GET / HTTP/1.2147483648\r\n\r\n", answer::bad, 23},
    {"version_major_past_int", "GET / HTTP/9999999999.1\r\n\r\n", answer::bad, 21},
    // Found by the request fuzzer (fuzz/corpus/http_request_fuzzer/version_overflow).
    {"fuzz_long_minor_version",
     "G#ET i/status HTTP/1.1" + std::string(105, '6') + "\r\n\rstatus HTTP\x11" +
         std::string(7, '\0'),
     answer::bad, 32},
};

class parser_cases : public ::testing::TestWithParam<parse_case> {};

TEST_P(parser_cases, answers_at_the_expected_byte) {
  const parse_case& c = GetParam();
  request_parser parser;
  request req;
  std::size_t used = 0;
  // Must run before the next check, as feed sets the count compared there.
  EXPECT_EQ(feed(parser, req, c.input, used), c.expected);
  EXPECT_EQ(used, c.answered_at);
}

INSTANTIATE_TEST_SUITE_P(request_parser, parser_cases, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<parse_case>& info) {
                           // GoogleTest accepts letters, digits and underscores in these names and
                           // needs them to be unique, so a new row must keep to that.
                           return std::string(info.param.name);
                         });

// Repeated headers are kept as separate entries in the order received. find_header ignores case
// and returns the first match, here "a" and not "b".
TEST(request_parser, fills_method_uri_version_and_headers) {
  request_parser parser;
  request req;
  std::size_t used = 0;
  ASSERT_EQ(feed(parser, req,
                 "GET /vorn/status.xml?x=1 HTTP/1.1\r\nHost: a\r\nX:  two\r\nHost: b\r\n\r\n",
                 used),
            answer::good);
  EXPECT_EQ(req.method, "GET");
  EXPECT_EQ(req.uri, "/vorn/status.xml?x=1");
  EXPECT_EQ(req.major_version, 1);
  EXPECT_EQ(req.minor_version, 1);
  // Fatal, because the lines below index into the vector.
  ASSERT_EQ(req.headers.size(), 3u);
  EXPECT_EQ(req.headers[0].name, "Host");
  EXPECT_EQ(req.headers[0].value, "a");
  EXPECT_EQ(req.headers[1].value, " two");  // the second space is the value's
  EXPECT_EQ(req.headers[2].value, "b");
  ASSERT_NE(req.find_header("host"), nullptr);
  EXPECT_EQ(*req.find_header("host"), "a");
}

// A line that starts with a space or tab extends the header before it. The leading white space is
// dropped and nothing is put in its place, so "one" and "two" become "onetwo". The table has the
// counterpart, where there is no earlier header to extend.
TEST(request_parser, continuation_joins_the_previous_value_without_white_space) {
  request_parser parser;
  request req;
  std::size_t used = 0;
  ASSERT_EQ(feed(parser, req, "GET / HTTP/1.0\r\nA: one\r\n\t \ttwo\r\n\r\n", used),
            answer::good);
  ASSERT_EQ(req.headers.size(), 1u);
  EXPECT_EQ(req.headers[0].value, "onetwo");
  EXPECT_EQ(req.minor_version, 0);
}

TEST(request_parser, reset_starts_a_new_request_line) {
  request_parser parser;
  request req;
  std::size_t used = 0;
  ASSERT_EQ(feed(parser, req, "GET /a HTTP/1.1\r\n\r\n", used), answer::good);
  // reset is given no request and so the second parse gets a fresh object; otherwise the new
  // target could be added to the old one.
  parser.reset();
  request next;
  ASSERT_EQ(feed(parser, next, "GET /b HTTP/1.1\r\n\r\n", used), answer::good);
  EXPECT_EQ(next.uri, "/b");
}

// is_char covers 0 to 127. The -1 matters where char is signed, since a byte such as 0xff then
// arrives as a negative int.
TEST(request_parser, character_classes) {
  EXPECT_TRUE(request_parser::is_char(0));
  EXPECT_TRUE(request_parser::is_char(127));
  EXPECT_FALSE(request_parser::is_char(128));
  EXPECT_FALSE(request_parser::is_char(-1));
  EXPECT_TRUE(request_parser::is_ctl(0));
  EXPECT_TRUE(request_parser::is_ctl(31));
  EXPECT_TRUE(request_parser::is_ctl(127));
  EXPECT_FALSE(request_parser::is_ctl(' '));
  for (char c : std::string("()<>@,;:\\\"/[]?={} \t"))
    EXPECT_TRUE(request_parser::is_tspecial(c)) << c;
  EXPECT_FALSE(request_parser::is_tspecial('a'));
  // A lookup with strchr would find the string's terminator and answer true for 0, so this value
  // is checked on its own.
  EXPECT_FALSE(request_parser::is_tspecial(0));
  EXPECT_TRUE(request_parser::is_digit('0'));
  EXPECT_FALSE(request_parser::is_digit('a'));
}

}  // namespace
