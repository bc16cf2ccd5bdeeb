/*
 * Checks how names and values are taken from a request's query and form text, how they are
 * converted to numbers, ids and paths, and how the http_tools helpers encode and compare strings.
 * Most tests walk a table of inputs with exact results, so odd inputs are pinned down as firmly as
 * plain ones. Each test builds its own parameters and shares no state with the others.
 */
#include "http/html_get_params.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <boost/optional/optional_io.hpp>
#include <gtest/gtest.h>

#include "http/http_tools.h"

namespace {

using pairs = std::vector<std::pair<std::string, std::string>>;

// Copied into a vector so that a comparison covers order and repeated names as well.
pairs all_of(const html_get_params& params) {
  return pairs(params.params().begin(), params.params().end());
}

struct query_case {
  const char* name;
  std::string uri;
  pairs expected;
};

// The results fit a split at each of '?', '&' and '=', with the pieces after the first paired up
// in turn. So "/p?a&b=1" gives a, b, 1: a takes b as its value and 1 is left without a partner.
const std::vector<query_case> kQueries = {
    {"two_pairs", "/p?a=1&b=2", {{"a", "1"}, {"b", "2"}}},
    {"empty_value_and_name_without_value", "/p?a=&b", {{"a", ""}}},
    {"name_without_value_shifts_pairing", "/p?a&b=1", {{"a", "b"}}},
    {"no_query", "/p", {}},
    {"separator_in_path_shifts_pairing", "/p=x?a=1", {{"x", "a"}}},
    {"equal_names_keep_uri_order", "/p?a=1&a=2", {{"a", "1"}, {"a", "2"}}},
    {"decoded_names_and_values", "/p?n%20m=a+b%26c", {{"n m", "a b&c"}}},
    {"bad_value_skips_only_its_pair", "/p?a=%zz&b=2", {{"b", "2"}}},
    {"bad_name_stops", "/p?a=1&%zz=2&c=3", {{"a", "1"}}},
    {"dot_dot_values_are_data", "/p?dir=../vod", {{"dir", "../vod"}}},
    {"trailing_separator", "/p?a=1&", {{"a", "1"}}},
};

class query_cases : public ::testing::TestWithParam<query_case> {};

TEST_P(query_cases, pairs_names_and_values) {
  EXPECT_EQ(all_of(html_get_params(GetParam().uri)), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(html_get_params, query_cases, ::testing::ValuesIn(kQueries),
                         [](const ::testing::TestParamInfo<query_case>& info) {
                           // Becomes part of the test's name, so it may hold only letters, digits
                           // and underscores.
                           return std::string(info.param.name);
                         });

TEST(html_get_params, form_fields_follow_the_query) {
  html_get_params params("/save?pass=query");
  params.add_form("pass=form+word&port=%34%34");
  EXPECT_EQ(all_of(params), (pairs{{"pass", "query"}, {"pass", "form word"}, {"port", "44"}}));
  // get() takes the first of equal names, so a form field cannot override the query's.
  EXPECT_EQ(params.get<std::string>("pass"), std::string("query"));
  EXPECT_EQ(params.get<uint16_t>("port"), uint16_t{44});
}

TEST(html_get_params, url_decode_table) {
  struct decode_case {
    std::string in;
    bool ok;
    std::string out;
  };
  const std::vector<decode_case> cases = {
      {"%41", true, "A"},
      {"a+b", true, " "},
      {"%4z", true, std::string("\x04", 1)},
      {"%zz", false, ""},
      {"ab%4", false, "ab"},
      {"%", false, ""},
      {"%-1", true, "\xff"},
      {"%00", true, std::string("\0", 1)},
      {"%2e%2E", true, ".."},
      {"plain/é", true, "plain/é"},
  };
  for (const auto& c : cases) {
    // The old text must not survive, even when decoding fails: "ab%4" fails but leaves the "ab"
    // decoded up to there. Hex is read leniently: "%4z" gives 4 and "%-1" gives 0xff.
    std::string out = "old";
    EXPECT_EQ(html_get_params::url_decode(c.in, out), c.ok) << c.in;
    if (c.in == "a+b") {
      EXPECT_EQ(out, "a b");
    } else {
      EXPECT_EQ(out, c.out) << c.in;
    }
  }
}

TEST(html_get_params, numbers_parse_strictly) {
  struct number_case {
    std::string text;
    boost::optional<uint16_t> u16;
    boost::optional<unsigned int> u32;
    boost::optional<int> i32;
  };
  // 65536 fits both 32-bit types but not uint16_t, and -1 fits int alone. The text goes through
  // URL decoding first, so "+5" arrives at the parser as " 5".
  const std::vector<number_case> cases = {
      {"5", 5, 5u, 5},
      {"65535", 65535, 65535u, 65535},
      {"65536", boost::none, 65536u, 65536},
      {"-1", boost::none, boost::none, -1},
      {" 5", boost::none, boost::none, boost::none},
      {"5 ", boost::none, boost::none, boost::none},
      {"+5", boost::none, boost::none, boost::none},
      {"", boost::none, boost::none, boost::none},
      {"-", boost::none, boost::none, boost::none},
      {"0x10", boost::none, boost::none, boost::none},
      {"4294967295", boost::none, 4294967295u, boost::none},
      {"4294967296", boost::none, boost::none, boost::none},
      {"2147483647", boost::none, 2147483647u, 2147483647},
      {"-2147483648", boost::none, boost::none, INT32_MIN},
      {"-2147483649", boost::none, boost::none, boost::none},
      {"007", 7, 7u, 7},
  };
  for (const auto& c : cases) {
    const html_get_params params("/p?v=" + c.text);
    EXPECT_EQ(params.get<uint16_t>("v"), c.u16) << "'" << c.text << "'";
    EXPECT_EQ(params.get<unsigned int>("v"), c.u32) << "'" << c.text << "'";
    EXPECT_EQ(params.get<int>("v"), c.i32) << "'" << c.text << "'";
  }
}

TEST(html_get_params, ids_take_the_whole_text_within_their_capacity) {
  const std::string longest(64, 's');
  const html_get_params params("/p?fit=" + longest + "&over=" + longest + "x&empty=&short=ab");
  const auto fit = params.get<stream_guid>("fit");
  ASSERT_TRUE(fit);
  EXPECT_EQ(fit->to_string(), longest);
  // 65 characters, one over the capacity, give none instead of a shortened id; an empty text gives
  // a default id.
  EXPECT_FALSE(params.get<stream_guid>("over"));
  EXPECT_EQ(params.get<stream_guid>("empty"), stream_guid());
  EXPECT_EQ(params.get<node_guid>("short")->to_string(), "ab");
  EXPECT_FALSE(params.get<std::string>("absent"));
}

TEST(html_get_params, cat_groups_by_prefix_first_key_wins) {
  const html_get_params params("/p?ts.1=5&ts.2=x&ts=7&tsx.3=1&ts.1=9&ts.a.b=3");
  // The key is what follows "ts.", and a bare "ts" stands under its own name. ts.2=x is no int and
  // is left out, tsx.3 lacks the dot after the prefix, and the later ts.1=9 loses to 5.
  EXPECT_EQ(params.cat<int>("ts"), (std::map<std::string, int>{{"1", 5}, {"a.b", 3}, {"ts", 7}}));
  const auto texts = params.cat<std::string>("ts");
  EXPECT_EQ(texts.at("2"), "x");
  const html_get_params folders("/p?vod.path=../videos&vod.log=%2Fvar%2Flog");
  EXPECT_EQ(
      folders.cat<std::filesystem::path>("vod"),
      (std::map<std::string, std::filesystem::path>{{"log", "/var/log"}, {"path", "../videos"}}));
  EXPECT_TRUE(params.cat<unsigned int>("none").empty());
}

TEST(http_tools, escape_keeps_the_safe_set_only) {
  EXPECT_EQ(http_tools::escape("' %"), "'%20%25");
  EXPECT_EQ(http_tools::escape("a/b"), "a%2Fb");
  EXPECT_EQ(http_tools::escape("AZaz09-._"), "AZaz09-._");
  // The length is passed because the string holds a zero byte, at which a plain literal would end.
  EXPECT_EQ(http_tools::escape(std::string("\0\xff~\n", 4)), "%00%FF%7E%0A");
}

TEST(http_tools, base64_of_the_rfc_vectors) {
  // One byte left over pads with ==, two with =. The last row has bytes above 0x7f: ff fe 00
  // splits into 63, 63, 56 and 0, which are /, /, 4 and A.
  const std::vector<std::pair<std::string, std::string>> vectors = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {"admin:secret", "YWUkaM59x0YpbvG0"},
      {std::string("\xff\xfe\x00", 3), "//4A"},
  };
  for (const auto& v : vectors)
    EXPECT_EQ(http_tools::base64_encode(v.first), v.second) << v.first;
}

// Checks the results, not the timing. In the last case the strings differ by a trailing zero byte,
// which counts toward the length.
TEST(http_tools, equal_in_constant_time) {
  EXPECT_TRUE(http_tools::equal_in_constant_time("abc", "abc"));
  EXPECT_TRUE(http_tools::equal_in_constant_time("", ""));
  EXPECT_FALSE(http_tools::equal_in_constant_time("abc", "abd"));
  EXPECT_FALSE(http_tools::equal_in_constant_time("abc", "ab"));
  EXPECT_FALSE(http_tools::equal_in_constant_time(std::string("a\0", 2), "a"));
}

}  // namespace
