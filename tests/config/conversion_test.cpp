// How element text becomes a typed value and back, for every value type a section uses.

#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/optional.hpp>
#include <boost/optional/optional_io.hpp>
#include <boost/property_tree/ptree.hpp>

#include "config/setting.h"
#include "core/vorn_guid.h"

namespace {

using boost::property_tree::ptree;

// A record with one required parameter V of type T, so that an unreadable text shows as a
// discarded record.
template <class T>
class required_probe : public setting {
 public:
  T value{};

 private:
  void list_params() override { register_param("V", value); }
};

// A record with one optional parameter V of type T and the given default.
template <class T>
class optional_probe : public setting {
 public:
  static T fallback;
  T value{};

 private:
  void list_params() override { register_param("V", value, fallback); }
};
template <class T>
T optional_probe<T>::fallback{};

ptree section_with(const std::vector<std::string>& values) {
  ptree section;
  for (const std::string& value : values) section.push_back(std::make_pair("V", ptree(value)));
  return section;
}

template <class T>
boost::optional<T> read_as(const std::string& text) {
  const boost::optional<required_probe<T>> record =
      setting::from_xml<required_probe<T>>(section_with({text}));
  if (!record) return boost::none;
  return record->value;
}

template <class T>
std::string written(const T& value) {
  required_probe<T> record;
  record.value = value;
  ptree node;
  record.to_xml("P", node);
  EXPECT_EQ(node.size(), 1u);
  return node.get_child("V").data();
}

template <class T>
struct read_case {
  std::string text;
  boost::optional<T> expected;  // empty: unreadable
};

template <class T>
void expect_reads(const std::vector<read_case<T>>& cases) {
  for (const read_case<T>& c : cases) {
    SCOPED_TRACE("text [" + c.text + "]");
    EXPECT_EQ(read_as<T>(c.text), c.expected);
  }
}

TEST(Conversion, SignedNumbers) {
  expect_reads<std::int32_t>({
      {"25", 25},
      {" 25 ", 25},
      {"\t25\n", 25},
      {"-1", -1},
      {"2147483647", 2147483647},
      {"25x", boost::none},
      {"2 5", boost::none},
      {"abc", boost::none},
      {"", boost::none},
      {"   ", boost::none},
      {"2147483648", boost::none},
      {"0x10", boost::none},
  });
}

TEST(Conversion, UnsignedNumbersKeepToTheirWidth) {
  expect_reads<std::uint32_t>({
      {"4294967295", 4294967295u},
      {"4294967296", boost::none},
      {" 100000 ", 100000u},
      {"1.5", boost::none},
  });
  expect_reads<std::uint16_t>({
      {"65535", 65535},
      {"65536", boost::none},
      {"2077", 2077},
      {"", boost::none},
  });
  // The 8-bit type reads a number, never a character.
  expect_reads<std::uint8_t>({
      {"1", 1},
      {" 255 ", 255},
      {"256", boost::none},
      {"300", boost::none},
      {"a", boost::none},
  });
}

// A sign in front of an unsigned number would wrap (CLIENTS -1 would allow 4294967295
// clients), so no sign is read for these types.
TEST(Conversion, UnsignedNumbersTakeNoSign) {
  expect_reads<std::uint32_t>({
      {"-1", boost::none},
      {" -1", boost::none},
      {"-0", boost::none},
      {"+5", boost::none},
      {"5", 5u},
  });
  expect_reads<std::uint16_t>({
      {"-1", boost::none},
      {"\t-2077", boost::none},
      {"+2077", boost::none},
  });
  expect_reads<std::uint8_t>({
      {"-1", boost::none},
      {"+1", boost::none},
  });
  // The signed type keeps its sign.
  expect_reads<std::int32_t>({{"-5", -5}, {"+5", 5}});
}

TEST(Conversion, BooleansAsDigitOrWord) {
  expect_reads<bool>({
      {"1", true},
      {"true", true},
      {" true ", true},
      {"0", false},
      {"false", false},
      {"\nfalse\n", false},
      {"yes", boost::none},
      {"2", boost::none},
      {"TRUE", boost::none},
      {"", boost::none},
  });
}

TEST(Conversion, StringsAreVerbatim) {
  expect_reads<std::string>({
      {"  a b  ", std::string("  a b  ")},
      {"", std::string()},
      {"\n", std::string("\n")},
  });
}

TEST(Conversion, PathsAreOneWord) {
  using std::filesystem::path;
  expect_reads<path>({
      {"./vod", path("./vod")},
      {"  /srv/video\n", path("/srv/video")},
      {"\"quoted\"", path("\"quoted\"")},
      {"my vod", boost::none},
      {"", boost::none},
      {"   ", boost::none},
  });
}

TEST(Conversion, IdentifiersTakeAtMostTheirSize) {
  const std::string full(128, 'n');
  expect_reads<node_guid>({
      {full, node_guid(full)},
      {full + "  \n", node_guid(full)},
      {full + "x", boost::none},
      {"", node_guid()},
      {" a b ", node_guid(" a b ")},
  });
  const std::string stream(64, 's');
  expect_reads<stream_guid>({
      {stream, stream_guid(stream)},
      {stream + "x", boost::none},
      {stream + " ", stream_guid(stream)},
  });
}

TEST(Conversion, OptionalParameterTakesItsDefaultWhenMissingOrUnreadable) {
  optional_probe<std::uint16_t>::fallback = 4444;
  const struct {
    std::vector<std::string> values;
    std::uint16_t expected;
  } cases[] = {
      {{}, 4444},
      {{"abc"}, 4444},
      {{"65536"}, 4444},
      {{"80"}, 80},
      {{"80", "81"}, 80},  // the first of a repeated key counts
      {{"abc", "81"}, 4444},
  };
  for (const auto& c : cases) {
    const auto record = setting::from_xml<optional_probe<std::uint16_t>>(section_with(c.values));
    ASSERT_TRUE(record);
    EXPECT_EQ(record->value, c.expected);
  }
}

TEST(Conversion, WritesTextThatReadsBack) {
  EXPECT_EQ(written<bool>(true), "true");
  EXPECT_EQ(written<bool>(false), "false");
  EXPECT_EQ(written<std::uint8_t>(200), "200");
  EXPECT_EQ(written<std::int32_t>(-1), "-1");
  EXPECT_EQ(written<std::uint32_t>(4294967295u), "4294967295");
  EXPECT_EQ(written<std::uint16_t>(65535), "65535");
  EXPECT_EQ(written<std::string>("  a b  "), "  a b  ");
  EXPECT_EQ(written<node_guid>(node_guid("client-1")), "client-1");
  // Written as it stands, without the quotes of a path's stream output, so a one-word path
  // reads back unchanged.
  EXPECT_EQ(written<std::filesystem::path>("./vod"), "./vod");
  EXPECT_EQ(written<std::filesystem::path>("./my vod"), "./my vod");
  EXPECT_EQ(read_as<std::filesystem::path>(written<std::filesystem::path>("/a/b")),
            std::filesystem::path("/a/b"));
}

TEST(Conversion, NumbersIgnoreTheGlobalLocale) {
  // A locale that groups digits must not put separators into the file.
  struct grouping : std::numpunct<char> {
    char do_thousands_sep() const override { return ','; }
    std::string do_grouping() const override { return "\3"; }
  };
  const std::locale previous =
      std::locale::global(std::locale(std::locale::classic(), new grouping));
  const std::string text = written<std::uint32_t>(100000);
  const auto back = read_as<std::uint32_t>("100000");
  std::locale::global(previous);
  EXPECT_EQ(text, "100000");
  EXPECT_EQ(back, 100000u);
}

}  // namespace
