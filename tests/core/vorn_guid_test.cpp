#include "core/vorn_guid.h"

#include <gtest/gtest.h>

#include <boost/lexical_cast.hpp>
#include <boost/optional.hpp>
#include <boost/property_tree/ptree.hpp>

#include <functional>
#include <map>
#include <sstream>
#include <string>

namespace {

bool zero_from(const char* bytes, std::size_t from, std::size_t size) {
  for (std::size_t i = from; i < size; ++i) {
    if (bytes[i] != 0) return false;
  }
  return true;
}

TEST(vorn_guid, DefaultIdIsAllZero) {
  const node_guid id;
  EXPECT_TRUE(zero_from(id.bytes(), 0, 128));
  EXPECT_EQ(id.to_string(), "");
  EXPECT_EQ(id, node_guid(std::string()));
}

TEST(vorn_guid, TextIsCutToTheCapacity) {
  const std::string long_text = std::string(100, 'a') + std::string(100, 'b');
  struct {
    std::string text;
    std::string kept;
  } const cases[] = {
      {"abc", "abc"},
      {std::string(127, 'x'), std::string(127, 'x')},
      {std::string(128, 'x'), std::string(128, 'x')},  // full: no terminating zero
      {long_text, long_text.substr(0, 128)},
  };
  for (const auto& c : cases) {
    const node_guid id(c.text);
    EXPECT_EQ(id.to_string(), c.kept) << c.text.size() << " characters";
    EXPECT_TRUE(zero_from(id.bytes(), c.kept.size(), 128));
    std::ostringstream out;
    out << id;
    EXPECT_EQ(out.str(), c.kept);
  }
}

// Ids are keys: equality and order look at all N bytes, as unsigned bytes. A stream id keeps
// what follows a zero (a file's folder).
TEST(vorn_guid, OrderComparesEveryByteUnsigned) {
  stream_guid hidden_x, hidden_y;
  hidden_x.assign("ab\0x", 4);
  hidden_y.assign("ab\0y", 4);
  EXPECT_EQ(hidden_x.to_string(), hidden_y.to_string());
  EXPECT_NE(hidden_x, hidden_y);
  EXPECT_TRUE(hidden_x < hidden_y);
  EXPECT_FALSE(hidden_y < hidden_x);

  const stream_guid ascii("a"), high("\xe9t\xe9");
  EXPECT_TRUE(ascii < high);
  EXPECT_TRUE(stream_guid("ab") < stream_guid("abc"));
  EXPECT_FALSE(stream_guid("abc") < stream_guid("abc"));

  std::map<stream_guid, int> table{{hidden_y, 2}, {hidden_x, 1}, {stream_guid("ab"), 0}};
  EXPECT_EQ(table.size(), 3u);
  EXPECT_EQ(table.begin()->second, 0);
  EXPECT_EQ(table.at(hidden_x), 1);
}

TEST(vorn_guid, CopiesCarryAllBytes) {
  session_guid original;
  original.assign("id\0tail", 7);
  const session_guid copy(original);
  session_guid assigned("other");
  assigned = original;
  EXPECT_EQ(copy, original);
  EXPECT_EQ(assigned, original);
  EXPECT_NE(original, session_guid("id"));
}

// A node id is its text: what follows a zero byte is dropped however the id is made, so an
// id read from a datagram finds the client that the pages name by its text.
TEST(vorn_guid, ANodeIdEndsAtItsFirstZeroByte) {
  struct {
    const char* name;
    std::string bytes;
  } const cases[] = {
      {"tail after a zero", std::string("ab\0x", 4)},
      {"other tail", std::string("ab\0yz", 5)},
      {"zeros only after", std::string("ab\0\0\0", 5)},
      {"text itself", "ab"},
  };
  for (const auto& c : cases) {
    node_guid from_bytes;
    from_bytes.assign(c.bytes.data(), c.bytes.size());
    EXPECT_EQ(from_bytes, node_guid("ab")) << c.name;
    EXPECT_EQ(node_guid(c.bytes), node_guid("ab")) << c.name;
    EXPECT_TRUE(zero_from(from_bytes.bytes(), 2, 128)) << c.name;
    std::istringstream in(c.bytes);
    node_guid read;
    in >> read;
    EXPECT_EQ(read, node_guid("ab")) << c.name;
  }
  std::map<node_guid, int> clients{{node_guid(std::string("ab\0x", 4)), 1}};
  EXPECT_EQ(clients.count(node_guid("ab")), 1u);
}

// The read is unformatted: whitespace is part of the id, and at most N characters go.
TEST(vorn_guid, StreamReadTakesAtMostTheCapacity) {
  const std::string seventy = std::string(64, 'k') + "sixrem";
  struct {
    std::string text;
    std::string id;
    std::string left;
  } const cases[] = {
      {"abc", "abc", ""},
      {"", "", ""},  // an empty text gives the empty id
      {" a b\t", " a b\t", ""},
      {seventy, std::string(64, 'k'), "sixrem"},
  };
  for (const auto& c : cases) {
    std::istringstream in(c.text);
    stream_guid id("previous");
    in >> id;
    EXPECT_FALSE(in.fail()) << '"' << c.text << '"';
    EXPECT_EQ(id.to_string(), c.id);
    EXPECT_TRUE(zero_from(id.bytes(), c.id.size(), 64));
    std::string rest(std::istreambuf_iterator<char>(in), {});
    EXPECT_EQ(rest, c.left);
  }
}

TEST(vorn_guid, StreamReadFromAnEndedOrFailedStreamKeepsTheId) {
  std::istringstream ended("abc");
  ended.ignore(10);  // reaches the end: eof
  std::istringstream failed("abc");
  failed.setstate(std::ios::failbit);
  for (std::istringstream* in : {&ended, &failed}) {
    node_guid id("kept");
    *in >> id;
    EXPECT_TRUE(in->fail());
    EXPECT_EQ(id, node_guid("kept"));
  }
}

// The configuration reader and the web query parameters convert texts to ids; both refuse
// a text longer than the id, since its rest is left unread.
TEST(vorn_guid, TextConversionsRefuseAnOverlongId) {
  boost::property_tree::ptree value;
  const auto through_tree = [&value](const std::string& text) {
    value.put_value(text);
    return value.get_value_optional<stream_guid>();
  };
  const auto through_cast = [](const std::string& text) -> boost::optional<stream_guid> {
    try {
      return boost::lexical_cast<stream_guid>(text);
    } catch (const boost::bad_lexical_cast&) {
      return boost::none;
    }
  };
  for (const auto& convert :
       {std::function<boost::optional<stream_guid>(const std::string&)>(through_tree),
        std::function<boost::optional<stream_guid>(const std::string&)>(through_cast)}) {
    EXPECT_EQ(convert("channel one"), stream_guid("channel one"));
    EXPECT_EQ(convert(""), stream_guid());
    EXPECT_EQ(convert(std::string(64, 'c')), stream_guid(std::string(64, 'c')));
    EXPECT_EQ(convert(std::string(65, 'c')), boost::none);
  }
}

}  // namespace
