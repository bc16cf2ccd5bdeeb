// The status document, its style sheet, the status API and the events log pages, over a
// fake server holding hostile ids; every document must parse and transform with the
// system's own XML tools.
#include <memory>
#include <string>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <gtest/gtest.h>

#include "core/events_log.h"
#include "http/html_get_params.h"
#include "support/config_test_support.h"
#include "support/temp_folder.h"
#include "web/api_server_status.h"
#include "web/clear_events_log_resource.h"
#include "web/events_log_resource.h"
#include "web/server_info_text.h"
#include "web/server_status_xml.h"
#include "web/server_status_xslt.h"
#include "web_test_support.h"

namespace {

namespace pt = boost::posix_time;
using namespace web_test;

// Tests build their pages on the shared fake server and then alter its fields, so one page can be
// asked again after the data has changed.
class status_pages_test : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp keeps the test body from running, so without these tools every test of this
    // fixture is skipped, including those that never call them.
    if (!tool_available("xmllint") || !tool_available("xsltproc")) {
      GTEST_SKIP() << "xmllint and xsltproc are not installed; scripts/install-deps.sh adds them";
    }
    server->info.id = node_guid("relay-1");
    server->info.start_time = pt::ptime(boost::gregorian::date(2026, 12, 17), pt::hours(9));
    // Expected as 30:04:05: the hours run on past 24 and are not turned into days.
    server->info.up_time = pt::hours(30) + pt::minutes(4) + pt::seconds(5);
    server->info.clients = 3;
    // Chosen to overflow when added: 4000000000 + 400000000 = 4400000000, and less 4294967296 that
    // leaves 105032704, the value expected on the page and in both API replies.
    server->info.remote_out = 4000000000u;
    server->info.local_out = 400000000u;
    // More than 32 bits can hold, so a narrower type on the way to the page would change the
    // number.
    server->info.kbytes_sent = 5000000000ull;
    // The second interface has neither ports nor address, which the page is expected to show as a
    // dash.
    server->interfaces = {{"public", {2077, 2078}, "10.0.0.1"}, {"private", {}, ""}};
  }

  // Serves the resources that answer true or false. The status API also returns a type and a
  // numeric code, so its tests call it directly.
  std::string page(html_resource& resource, const std::string& uri = "/") {
    html_get_params params(uri);
    std::string content;
    EXPECT_TRUE(resource(params, content));
    return content;
  }
  tool_result xmllint(const std::string& document, const std::string& options = "") {
    const auto file = folder.file("document");
    write_text(file, document);
    // The exit code tells whether the document is well formed. The quotes keep a path with spaces
    // in one piece for the shell.
    return run_command("xmllint --noout " + options + " '" + file.string() + "'");
  }
  // The status page as a browser shows it: the document through its style sheet.
  tool_result transformed() {
    server_status_xml xml(server);
    server_status_xslt xslt(server);
    write_text(folder.file("status.xml"), page(xml));
    write_text(folder.file("status.xsl"), page(xslt));
    // The order of the arguments matters: xsltproc takes the style sheet first and the document
    // second.
    return run_command("xsltproc '" + folder.file("status.xsl").string() + "' '" +
                       folder.file("status.xml").string() + "'");
  }

  temp_folder folder;
  // The test framework builds a new fixture for each test, so changes to this server do not reach
  // the next one.
  std::shared_ptr<fake_server> server = std::make_shared<fake_server>();
};

TEST_F(status_pages_test, status_document_names_its_style_sheet_and_draws_both_tables) {
  server_status_xml xml(server);
  const std::string document = page(xml);
  // Searching backwards from position 0 can match only at the very start, so nothing may come
  // before the XML declaration.
  EXPECT_EQ(document.rfind("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                           "<?xml-stylesheet type=\"text/xsl\" href=\"status.xsl\"?><ServerInfo>",
                           0),
            0u)
      << document;
  EXPECT_EQ(xmllint(document).exit_code, 0);

  const tool_result html = transformed();
  // Stops here on failure, since searching the output of a failed transformation would only add
  // misleading errors.
  ASSERT_EQ(html.exit_code, 0) << html.output;
  for (const char* text :
       {"Relaykeeper Status", "Available Interfaces", "Strart Time", "2026-Dec-17 09:00:00",
        "30:04:05", "Max Supported Streams", "<td align=\"center\">2077, 2078</td>",
        "<td align=\"center\">-</td>", "<td align=\"center\">5000000000</td>",
        // remote out plus local out wraps as an unsigned 32-bit sum
        "<td align=\"center\">105032704</td>"}) {
    EXPECT_NE(html.output.find(text), std::string::npos) << text << "\n" << html.output;
  }
}

TEST_F(status_pages_test, hostile_ids_stay_text_in_every_document) {
  for (const auto& hostile : hostile_texts()) {
    SCOPED_TRACE(hostile.first);
    server->info.id = node_guid(hostile.second);
    // With the id above, the hostile text now stands in three places: server id, interface name
    // and interface address.
    server->interfaces = {{hostile.second, {1}, hostile.second}};
    server_status_xml xml(server);
    const tool_result lint = xmllint(page(xml));
    EXPECT_EQ(lint.exit_code, 0) << lint.output;
    const tool_result html = transformed();
    ASSERT_EQ(html.exit_code, 0) << html.output;
    EXPECT_EQ(html.output.find("<script"), std::string::npos) << html.output;
    // A style sheet instruction in the result would mean that markup had come through as text
    // instead of being carried out.
    EXPECT_EQ(html.output.find("<xsl:"), std::string::npos) << html.output;

    api_server_status api(server);
    for (const char* uri : {"/api/status", "/api/status?out=json"}) {
      html_get_params params(uri);
      std::string content, type;
      EXPECT_EQ(api(params, content, type), 200);
      // The reply's own type picks the parser. Without python3 the JSON reply gets no syntax
      // check, while the rest of the test still runs.
      if (type == "text/xml") {
        const tool_result api_lint = xmllint(content);
        EXPECT_EQ(api_lint.exit_code, 0) << api_lint.output;
      } else if (tool_available("python3")) {
        write_text(folder.file("reply.json"), content);
        // Strict decoding makes an invalid UTF-8 byte an error, so a wrong encoding fails here as
        // well as wrong JSON syntax.
        const tool_result json = run_command(
            "python3 -c 'import json,sys; json.load(open(sys.argv[1], encoding=\"utf-8\", "
            "errors=\"strict\"))' '" +
            folder.file("reply.json").string() + "'");
        EXPECT_EQ(json.exit_code, 0) << json.output << content;
      }
    }
  }
}

TEST_F(status_pages_test, server_rows_write_times_and_durations) {
  struct named_case {
    const char* name;
    server_info info;
    const char* start;
    const char* up;
  };
  // Left as constructed: an unset time prints as not-a-date-time and an unset duration as zero.
  server_info unset;
  server_info short_run;
  // One microsecond short of a full second after midnight. The fraction is written only when it is
  // not zero, as the 42-second duration beside it shows.
  short_run.start_time = pt::ptime(boost::gregorian::date(2026, 1, 2), pt::microseconds(999999));
  short_run.up_time = pt::seconds(42);
  server_info long_run;
  long_run.start_time = pt::ptime(boost::gregorian::date(2026, 12, 31), pt::hours(23));
  // The hours take a third digit when they need one, and five microseconds are padded to six
  // places: 100:00:00.000005.
  long_run.up_time = pt::hours(100) + pt::microseconds(5);
  const named_case cases[] = {
      {"never_started", unset, "not-a-date-time", "00:00:00"},
      {"under_a_minute", short_run, "2026-Jan-02 00:00:00.999999", "00:00:42"},
      {"hundred_hours", long_run, "2026-Dec-31 23:00:00", "100:00:00.000005"},
  };
  for (const named_case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto rows = server_info_text::strings(c.info);
    // Must stop the test on a mismatch, because the lines below index rows up to 9.
    ASSERT_EQ(rows.size(), 19u);
    EXPECT_EQ(rows[1], std::make_pair(std::string("Strart Time"), std::string(c.start)));
    EXPECT_EQ(rows[2], std::make_pair(std::string("Up Time"), std::string(c.up)));
    EXPECT_EQ(rows[3].second, "0");  // current load: not filled
    EXPECT_EQ(rows[9].second, "0");  // current streams: not filled
  }
}

// Only the exact lower-case value json selects JSON. Any other value gets XML with code 200 rather
// than an error, and of two out parameters the first decides.
TEST_F(status_pages_test, api_answers_xml_unless_the_first_out_is_json) {
  struct named_case {
    const char* name;
    const char* uri;
    const char* type;
  };
  // clang-format off
  const named_case cases[] = {
      {"no_parameter", "/api/status", "text/xml"},
      {"capital_json", "/api/status?out=JSON", "text/xml"},
      {"other_value", "/api/status?out=csv", "text/xml"},
      {"json", "/api/status?out=json", "application/json"},
      {"first_of_two", "/api/status?out=json&out=xml", "application/json"},
  };
  // clang-format on
  api_server_status api(server);
  for (const named_case& c : cases) {
    SCOPED_TRACE(c.name);
    html_get_params params(c.uri);
    std::string content, type;
    EXPECT_EQ(api(params, content, type), 200);
    EXPECT_EQ(type, c.type);
  }

  html_get_params xml_params("/api/status");
  std::string xml, type;
  api(xml_params, xml, type);
  // The whole reply is compared, so the order of the elements and the lack of white space between
  // them are fixed too. The bitrate is the wrapped sum from SetUp.
  EXPECT_EQ(xml,
            "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<reply><status>ok</status>"
            "<func>add_vod_file</func><id>relay-1</id><start_time>2026-Dec-17 09:00:00"
            "</start_time><up_time>30:04:05</up_time><clients>3</clients>"
            "<bitrate>105032704</bitrate><kb_sent>5000000000</kb_sent></reply>");

  html_get_params json_params("/api/status?out=json");
  std::string json;
  api(json_params, json, type);
  // The same fields in the same order as the XML, but indented, and with the numbers written as
  // strings.
  EXPECT_EQ(
      json,
      "{\n    \"reply\": {\n        \"status\": \"ok\",\n        \"func\": \"add_vod_file\",\n"
      "        \"id\": \"relay-1\",\n        \"start_time\": \"2026-Dec-17 09:00:00\",\n"
      "        \"up_time\": \"30:04:05\",\n        \"clients\": \"3\",\n"
      "        \"bitrate\": \"105032704\",\n        \"kb_sent\": \"5000000000\"\n    }\n}\n");
}

TEST_F(status_pages_test, events_log_lists_escaped_events_and_clears) {
  // The log is one instance for the whole process, so events from earlier tests could still be in
  // it.
  events_log::instance()->clear_events();
  events_log_resource events;
  const std::string empty = page(events);
  EXPECT_NE(empty.find("<textarea readonly=\"readonly\" rows=\"20\" cols=\"100\"></textarea>"),
            std::string::npos)
      << empty;
  EXPECT_NE(empty.find("value=\"Clear\""), std::string::npos);

  events_log::instance()->add_event("Startup - Failed opening some public ports.");
  // The closing tag would end the text area early if it were not escaped. The lone byte FF is not
  // valid UTF-8 and is expected back as the replacement character, bytes EF BF BD.
  events_log::instance()->add_event("</textarea><script>x</script>\xFF");
  const std::string listed = page(events);
  EXPECT_NE(listed.find(" - Startup - Failed opening some public ports.\n"), std::string::npos);
  EXPECT_NE(listed.find(" - &lt;/textarea&gt;&lt;script&gt;x&lt;/script&gt;\xEF\xBF\xBD\n"),
            std::string::npos)
      << listed;
  // whole seconds only: "YYYY-Mon-DD hh:mm:ss - "
  const std::size_t first = listed.find("cols=\"100\">") + 11;
  // Date, space and time take 11 + 1 + 8 = 20 characters, so the separator must start at offset
  // 20; a fraction of a second would put a point there.
  EXPECT_EQ(listed.substr(first + 20, 3), " - ") << listed.substr(first, 40);

  clear_events_log_resource clear;
  EXPECT_TRUE(clear.changes_state());
  // Asking for this page is what clears the log; the reply only leads the browser back to the
  // list.
  EXPECT_EQ(page(clear),
            "<html><head><meta http-equiv=\"refresh\" content=\"0;url=/vorn/events_log.htm\">"
            "</head><body></body></html>");
  EXPECT_TRUE(events_log::instance()->get_events().empty());
}

}  // namespace
