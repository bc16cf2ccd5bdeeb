// The multicast page and its set and remove actions over a temporary configuration file.
#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "config/multicast_channel_setting.h"
#include "http/html_get_params.h"
#include "support/config_test_support.h"
#include "web/multicast_config_resource.h"
#include "web/remove_multicast_resource.h"
#include "web/set_multicast_resource.h"
#include "web_test_support.h"

namespace {

using namespace web_test;

// The text as it stands in the redirect's address, percent-encoded: %2C is a comma and %3B a
// semicolon. One message answers a missing field, an unconvertible number and an overlong id
// alike, so the test below compares whole replies with it.
const char kRequired[] =
    "Failed%20configuring%20multicast%3B%20Stream%20ID%2C%20Address%2C%20Port%20and%20TTL%20"
    "are%20required.";

// The query carries its own leading question mark. The reply to a successful remove has an empty
// body element as well, so that test spells its text out.
std::string refresh_to(const std::string& query) {
  return "<html><head><meta http-equiv=\"refresh\" content=\"0;url="
         "/vorn/multicast_configuration.htm" +
         query + "\"></head></html>";
}

// Gives each test two stored channels and both actions working on one registry, so a change can be
// checked in memory through channels() and on disk through saved_text().
class multicast_pages_test : public config_test::config_file_test {
 protected:
  void SetUp() override {
    config_file_test::SetUp();
    // The channels differ in every field, and their order matters: the replacement test relies on
    // "first" standing ahead of "second" at the start.
    load(
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
        "<MULTICAST-CHANNEL><ID>first</ID><HOST>239.1.1.1</HOST><PORT>5000</PORT><TTL>1</TTL>"
        "</MULTICAST-CHANNEL>"
        "<MULTICAST-CHANNEL><ID>second</ID><HOST>239.1.1.2</HOST><PORT>5002</PORT><TTL>2</TTL>"
        "</MULTICAST-CHANNEL>\n");
  }
  // The page's answer; content empty when it answered false.
  std::string call(html_resource& page, const std::string& uri, bool expected = true) {
    html_get_params params(uri);
    std::string content;
    // A wrong answer is recorded without stopping the test, so callers that ignore the returned
    // text still check the result.
    EXPECT_EQ(page(params, content), expected) << uri;
    return content;
  }
  // Asks the settings and not the file, which is why tests that care about both also look at
  // saved_text().
  std::vector<multicast_channel_setting> channels() {
    return settings::get_settings<multicast_channel_setting>();
  }

  // Both actions are built with the fixture, before SetUp loads the channels, and are handed only
  // the registry's address.
  set_multicast_resource set{&registry};
  remove_multicast_resource remove{&registry};
};

TEST_F(multicast_pages_test, set_refuses_incomplete_or_unconvertible_requests) {
  const std::string before = saved_text();
  struct named_case {
    const char* name;
    const char* query;
  };
  // The first five cases spoil one field and keep the rest valid, so the refusal can come from
  // that field alone. 65536 is one more than 16 bits hold, and the long id has 65 characters: six
  // runs of ten digits and five more.
  const named_case cases[] = {
      {"no_ttl", "id=a&addr=239.0.0.1&port=5000"},
      {"port_not_a_number", "id=a&addr=239.0.0.1&port=50x&ttl=1"},
      {"port_over_16_bits", "id=a&addr=239.0.0.1&port=65536&ttl=1"},
      {"ttl_negative", "id=a&addr=239.0.0.1&port=5000&ttl=-1"},
      {"id_over_64",
       "addr=239.0.0.1&port=5000&ttl=1&id="
       "01234567890123456789012345678901234567890123456789012345678901234"},
      {"nothing", ""},
  };
  for (const named_case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(call(set, std::string("/vorn/set_multicast.htm?") + c.query),
              refresh_to(std::string("?err=") + kRequired));
  }
  // Checked once after the loop: a trace left by any of the cases would show in the count or in
  // the file.
  EXPECT_EQ(channels().size(), 2u);
  EXPECT_EQ(saved_text(), before);
}

// Both queries carry all four fields with valid numbers, so only the text can cause the refusal:
// %01 is a control character that XML 1.0 forbids, and %FF is a byte that never occurs in UTF-8.
TEST_F(multicast_pages_test, set_refuses_text_the_file_cannot_hold) {
  const std::string before = saved_text();
  for (const char* query : {"id=a%01b&addr=x&port=1&ttl=1", "id=a&addr=%FF&port=1&ttl=1"}) {
    SCOPED_TRACE(query);
    const std::string reply = call(set, std::string("/vorn/set_multicast.htm?") + query);
    EXPECT_NE(reply.find("?err=Failed%20configuring%20multicast"), std::string::npos) << reply;
  }
  EXPECT_EQ(channels().size(), 2u);
  EXPECT_EQ(saved_text(), before);
}

// The id is the key. Setting "first" again leaves two entries, not three, and the new one goes
// behind "second", at index 1, in memory and in the file.
TEST_F(multicast_pages_test, set_replaces_an_entry_and_moves_it_to_the_end) {
  EXPECT_EQ(call(set, "/vorn/set_multicast.htm?id=first&addr=239.9.9.9&port=6000&ttl=7"),
            refresh_to("?msg=Multicast%20configured%20successfully."));
  const auto stored = channels();
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[1].id.to_string(), "first");
  EXPECT_EQ(stored[1].host, "239.9.9.9");
  EXPECT_EQ(stored[1].port, 6000);
  EXPECT_EQ(stored[1].ttl, 7);
  const std::string file = saved_text();
  EXPECT_LT(file.find("<ID>second</ID>"), file.find("<ID>first</ID>")) << file;
  EXPECT_NE(file.find("<HOST>239.9.9.9</HOST>"), std::string::npos);

  // Markup in a value is the file writer's to escape; the file must load again.
  call(set, "/vorn/set_multicast.htm?id=%3Cb%3E%27&addr=&port=0&ttl=65535");
  // Emptying the registry first makes the checks below depend on the file alone; otherwise the
  // channels still in memory could satisfy them.
  config_test::clear_registry();
  registry.parse_file(config_file());
  // "second", the moved "first" and the new entry. An address that is present but empty is
  // accepted, unlike a missing field, and so are port 0 and a TTL of 65535.
  ASSERT_EQ(channels().size(), 3u);
  EXPECT_EQ(channels()[2].id.to_string(), "<b>'");
  EXPECT_EQ(channels()[2].host, "");
}

TEST_F(multicast_pages_test, a_file_that_cannot_be_written_is_reported_on_the_page) {
  // A folder in the file's place cannot be replaced, not even by root.
  std::filesystem::remove(config_file());
  // The file has to go first, since a folder cannot be created under a name that a file holds.
  std::filesystem::create_directory(config_file());

  const std::string set_reply =
      call(set, "/vorn/set_multicast.htm?id=third&addr=239.1.1.3&port=5004&ttl=1");
  // The success text comes back under err, not msg, with the warning added to it: the change was
  // made but will not outlast the process.
  EXPECT_NE(set_reply.find("?err=Multicast%20configured%20successfully.%20The%20configuration%20"
                           "file%20could%20not%20be%20written%3B%20the%20change%20applies%20"
                           "until%20restart."),
            std::string::npos)
      << set_reply;
  // Two loaded channels and the new one: the failed write does not undo the change in memory. The
  // removal below then brings the count from three to two.
  EXPECT_EQ(channels().size(), 3u);

  const std::string remove_reply = call(remove, "/vorn/remove_multicast.htm?id=first");
  EXPECT_NE(remove_reply.find("?err=Multicast%20removed."), std::string::npos) << remove_reply;
  EXPECT_EQ(channels().size(), 2u);
}

// An unknown id, a missing id and one of 65 characters all make the action answer false and leave
// the file as it was.
TEST_F(multicast_pages_test, remove_takes_out_a_stored_channel_only) {
  const std::string before = saved_text();
  call(remove, "/vorn/remove_multicast.htm?id=unknown", false);
  call(remove, "/vorn/remove_multicast.htm", false);
  call(remove,
       "/vorn/remove_multicast.htm?id="
       "01234567890123456789012345678901234567890123456789012345678901234",
       false);
  EXPECT_EQ(saved_text(), before);

  // Success leads back to the page without any message in the query.
  EXPECT_EQ(call(remove, "/vorn/remove_multicast.htm?id=first"),
            "<html><head><meta http-equiv=\"refresh\" content=\"0;url="
            "/vorn/multicast_configuration.htm\"></head><body></body></html>");
  ASSERT_EQ(channels().size(), 1u);
  EXPECT_EQ(saved_text().find("<ID>first</ID>"), std::string::npos);
  EXPECT_NE(saved_text().find("<ID>second</ID>"), std::string::npos);
}

TEST_F(multicast_pages_test, actions_change_state_and_the_page_does_not) {
  auto server = std::make_shared<fake_server>();
  EXPECT_TRUE(set.changes_state());
  EXPECT_TRUE(remove.changes_state());
  EXPECT_FALSE(multicast_config_resource(server).changes_state());
}

// Needs no configuration file, because the page draws its rows from the server's list.
TEST(multicast_page_test, shows_messages_errors_and_escaped_rows) {
  auto server = std::make_shared<fake_server>();
  multicast_config_resource page(server);
  html_get_params plain("/vorn/multicast_configuration.htm");
  std::string content;
  EXPECT_TRUE(page(plain, content));
  EXPECT_NE(content.find("</head><body><center><br /><b>No multicasts are configured.</b>"
                         "<br /><br /><hr />"),
            std::string::npos)
      << content;
  EXPECT_NE(content.find("<form action=\"/vorn/set_multicast.htm\">"), std::string::npos);

  // Both msg values appear in their order, ahead of the error, although err stands between them in
  // the query. Values are decoded and then escaped for HTML: %3Cb%3E becomes &lt;b&gt;.
  html_get_params passed("/x?msg=one&err=bad%3Cb%3E&msg=two%27");
  content.clear();
  page(passed, content);
  EXPECT_NE(content.find("<br />one<br />two&#39;<br /><br /><font color='red'><br />"
                         "bad&lt;b&gt;</font><br /><br /><b>No multicasts"),
            std::string::npos)
      << content;

  for (const auto& hostile : hostile_texts()) {
    SCOPED_TRACE(hostile.first);
    // The same page object serves every round, so it has to read the server's list at each call.
    // The hostile text is both id and host, which tests two places in the row.
    server->multicasts = {{stream_guid(hostile.second), hostile.second, 5000, 1, true}};
    content.clear();
    page(plain, content);
    EXPECT_EQ(content.find("<script"), std::string::npos) << content;
    EXPECT_NE(content.find("<b>Configured multicasts</b>"), std::string::npos);
    EXPECT_NE(content.find(">active<"), std::string::npos);
    // The id in the button's script string: percent-encoded, the apostrophe too.
    const std::string start = "window.location='/vorn/remove_multicast.htm?id=";
    const std::size_t at = content.find(start);
    ASSERT_NE(at, std::string::npos);
    // The first apostrophe after the id should be the one that closes the script string, so
    // everything before it must be the encoded id.
    const std::size_t end = content.find("'", at + start.size());
    const std::string encoded = content.substr(at + start.size(), end - at - start.size());
    EXPECT_EQ(encoded.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                        "0123456789%-._"),
              std::string::npos)
        << encoded;
    // Catches an apostrophe left raw in the id: for a'b the search would stop inside the id, and
    // the text there would begin with 'b instead of closing the string, the attribute and the tag.
    EXPECT_EQ(content.substr(end, 4), "'\" /") << content.substr(at);
  }
}

}  // namespace
