// The clients pages over a fake server: the clients and statistics documents with their style
// sheets (transformed as a browser would), the recovery histogram, and the disconnect and
// add-local-output actions over a temporary configuration file.
#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <gtest/gtest.h>

#include "config/localts_client_setting.h"
#include "http/html_get_params.h"
#include "http/http_tools.h"
#include "support/config_test_support.h"
#include "support/temp_folder.h"
#include "web/add_ts_client_resource.h"
#include "web/client_disc_resource.h"
#include "web/client_recovery_html.h"
#include "web/clients_stats_xml.h"
#include "web/clients_stats_xslt.h"
#include "web/clients_xml.h"
#include "web/clients_xslt.h"
#include "web/config_file_writer.h"
#include "web/local_source_select_script.h"
#include "web_test_support.h"

namespace {

namespace pt = boost::posix_time;
using namespace web_test;

// Asks the resource for uri and checks its verdict as well: expected is the value the call must
// return, so false marks a request it must refuse. The check does not stop the test, and the
// content is returned either way.
std::string page(html_resource& resource, const std::string& uri, bool expected = true) {
  html_get_params params(uri);
  std::string content;
  EXPECT_EQ(resource(params, content), expected) << uri;
  return content;
}

bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The query must bring its own question mark and be percent-encoded already, because it is pasted
// in unchanged. Callers compare the entire reply with this text, so any extra markup in a redirect
// fails them.
std::string refresh_to(const std::string& query) {
  return "<html><head><meta http-equiv=\"refresh\" content=\"0;url=/vorn/clients.xml" + query +
         "\"></head></html>";
}

// The text between the first start and the next "'" after it.
std::string quoted_after(const std::string& text, const std::string& start) {
  const std::size_t at = text.find(start);
  // The placeholder holds a space and parentheses, which url_safe refuses, so a link that is
  // missing from a page fails the check on its encoding too.
  if (at == std::string::npos) return "(missing " + start + ")";
  // The search starts behind start, since start may itself end in a quote, as in the call of
  // get_recovery_histogram. With no closing quote the count becomes huge and substr returns the
  // rest of the text.
  const std::size_t end = text.find('\'', at + start.size());
  return text.substr(at + start.size(), end - at - start.size());
}

// Looks at the characters only: a percent sign passes without a check of the two digits after it,
// and an empty text passes too, so a caller that needs a value must test for emptiness itself.
bool url_safe(const std::string& text) {
  return text.find_first_not_of(
             "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
             "0123456789%-._") == std::string::npos;
}

// The id and stream can be any text, while address, port and QoS are fixed so that whole documents
// can be compared. The up time is given in seconds: 3725 is 1 hour, 2 minutes and 5 seconds, shown
// as 01:02:05.
server_client_info client(const std::string& id, const std::string& stream, long seconds = 0) {
  server_client_info info;
  info.id = node_guid(id);
  info.stream_id = stream_guid(stream);
  info.address = "10.0.0.9";
  info.port = "40000";
  info.qos = "200 / 12";
  info.up_time = pt::seconds(seconds);
  return info;
}

class clients_pages_test : public ::testing::Test {
 protected:
  // The tests of this fixture run both command line tools, so if either is missing the skip here
  // keeps the test body from running at all.
  void SetUp() override {
    if (!tool_available("xmllint") || !tool_available("xsltproc")) {
      GTEST_SKIP() << "xmllint and xsltproc are not installed; scripts/install-deps.sh adds them";
    }
  }

  // With --noout the tool prints only what is wrong, so exit code 0 means well-formed and the
  // output explains any other code. The file is overwritten on each call.
  tool_result xmllint(const std::string& document) {
    const auto file = folder.file("document");
    write_text(file, document);
    return run_command("xmllint --noout '" + file.string() + "'");
  }
  // A document through its style sheet, as the browser shows it.
  tool_result transform(const std::string& document, const std::string& style_sheet) {
    write_text(folder.file("page.xml"), document);
    write_text(folder.file("page.xsl"), style_sheet);
    // xsltproc takes the style sheet first and the document second. Naming the sheet here means
    // that the href inside the document is not what selects it.
    return run_command("xsltproc '" + folder.file("page.xsl").string() + "' '" +
                       folder.file("page.xml").string() + "'");
  }
  // Builds the document and the style sheet afresh from the current state of the fake server, so a
  // test that has already built the document itself makes the server answer twice. The query goes
  // to the document only.
  tool_result clients_page(const std::string& uri) {
    clients_xml xml(server);
    clients_xslt xslt(server);
    return transform(page(xml, uri), page(xslt, "/vorn/clients.xsl"));
  }
  tool_result stats_page(const std::string& uri) {
    clients_stats_xml xml(server);
    clients_stats_xslt xslt;
    return transform(page(xml, uri), page(xslt, "/vorn/clients_stats.xsl"));
  }

  temp_folder folder;
  // Shared with the resources under test: a test changes its fields between two requests and the
  // next page shows the change, even from a resource made earlier.
  std::shared_ptr<fake_server> server = std::make_shared<fake_server>();
};

// The id holds an apostrophe and a space to tell its two forms apart: ID is escaped for XML and is
// shown to the reader, ID_ESCAPED is percent-encoded for links. The links stand in single-quoted
// script strings, which a bare apostrophe would end.
TEST_F(clients_pages_test, clients_document_writes_ids_plain_and_encoded) {
  server->clients = {client("o'brien x", "demo.ts", 3725)};
  clients_xml xml(server);
  const std::string document = page(xml, "/vorn/clients.xml");
  EXPECT_EQ(document,
            "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
            "<?xml-stylesheet type=\"text/xsl\" href=\"clients.xsl\"?><ClientsInfo><Client>"
            "<ID>o&apos;brien x</ID><ID_ESCAPED>o%27brien%20x</ID_ESCAPED><IP>10.0.0.9</IP>"
            "<Port>40000</Port><QoS>200 / 12</QoS><UpTime>01:02:05</UpTime>"
            "<Stream>demo.ts</Stream></Client></ClientsInfo>");

  const tool_result html = clients_page("/vorn/clients.xml");
  ASSERT_EQ(html.exit_code, 0) << html.output;
  for (const char* text :
       {"<b>Clients List</b>", ">Statistics</th>", ">o'brien x</td>", ">01:02:05</td>",
        "window.location='/vorn/clients_stats.xml?id=o%27brien%20x'",
        "window.location='/vorn/clients.xml'", "<b>Add Local Output</b>"}) {
    EXPECT_TRUE(has(html.output, text)) << text << "\n" << html.output;
  }
}

TEST_F(clients_pages_test, clients_page_by_stream_and_without_clients) {
  // The texts of shown and absent are looked up in the XML document and the transformed page
  // joined together. One in shown may come from either, such as source_id from the XML, and one in
  // absent must be in neither.
  struct named_case {
    const char* name;
    std::string uri;
    std::vector<const char*> shown;
    std::vector<const char*> absent;
    const char* stream_asked;  // nullptr: the whole list
  };
  // 65 characters are too many for a stream id. Such an id is ignored rather than refused, so the
  // page lists all clients and the server is never asked for a single stream.
  const std::string long_id(65, 's');
  // clang-format off
  const named_case cases[] = {
      {"no_clients", "/vorn/clients.xml",
       {"<b>There are no clients connected to the relaykeeper.</b><br><br>",
        "window.location='/vorn/clients.xml'\"", "<b>Add Local Output</b>",
        "action=\"/vorn/add_ts_client.htm\"", "<div id=\"source_selection\"></div>",
        "<option value=\"0.0.0.0\">Any</option>", "value=\"Add TS Client\""},
       {"source_id", "<table class=\"clients\">"},
       nullptr},
      {"stream_without_clients", "/vorn/clients.xml?id=abc",
       {"source_id=\"abc\"", "<b>There are no clients connected to '</b>abc<b>'.</b>",
        "window.location='/vorn/clients.xml?id=abc'"},
       {"Add Local Output", "<form"},
       "abc"},
      {"stream_id_needing_encoding", "/vorn/clients.xml?id=a%27b%20%3Cc%3E",
       {"source_id=\"a&apos;b &lt;c&gt;\"", "window.location='/vorn/clients.xml?id=a%27b%20%3Cc%3E'",
        "<b>There are no clients connected to '</b>a'b &lt;c&gt;<b>'.</b>"},
       {"Add Local Output"},
       "a'b <c>"},
      {"id_too_long_lists_all", "/vorn/clients.xml?id=" + long_id,
       {"There are no clients connected to the relaykeeper.", "Add Local Output"},
       {"source_id"},
       nullptr},
  };
  // clang-format on
  for (const named_case& c : cases) {
    SCOPED_TRACE(c.name);
    // The server outlives the cases of this loop, so the streams asked by the previous case must
    // go before the counts below mean anything.
    server->streams_asked.clear();
    clients_xml xml(server);
    const std::string document = page(xml, c.uri);
    const tool_result html = clients_page(c.uri);
    ASSERT_EQ(html.exit_code, 0) << html.output;
    const std::string both = document + html.output;
    for (const char* text : c.shown) EXPECT_TRUE(has(both, text)) << text << "\n" << both;
    for (const char* text : c.absent) EXPECT_FALSE(has(both, text)) << text << "\n" << both;
    if (c.stream_asked) {
      // One query comes from the document built above and the other from clients_page, which
      // builds its own. The recorded id is the decoded one: a%27b%20%3Cc%3E must arrive as a'b
      // <c>.
      ASSERT_EQ(server->streams_asked.size(), 2u);  // once per document built
      EXPECT_EQ(server->streams_asked[0].to_string(), c.stream_asked);
    } else {
      EXPECT_TRUE(server->streams_asked.empty());
    }
  }
}

TEST_F(clients_pages_test, clients_page_lists_the_clients_of_one_stream) {
  server->clients = {client("a", "live1"), client("b", "other")};
  const tool_result html = clients_page("/vorn/clients.xml?id=live1");
  ASSERT_EQ(html.exit_code, 0) << html.output;
  EXPECT_TRUE(has(html.output, "<b>Clients connected to '</b>live1<b>'</b>")) << html.output;
  // The quote after the id closes the script string, so only a link to exactly this client matches
  // and not one whose id merely begins with the same letter.
  EXPECT_TRUE(has(html.output, "clients_stats.xml?id=a'")) << html.output;
  EXPECT_FALSE(has(html.output, "clients_stats.xml?id=b'")) << html.output;
  EXPECT_FALSE(has(html.output, "Add Local Output"));
}

TEST_F(clients_pages_test, messages_and_errors_keep_their_order_errors_first) {
  clients_xml xml(server);
  // The error stands between the two messages on purpose. The document groups by kind, giving a, b
  // and then the error, while the page turns the groups round and shows the error, then a, then b.
  const std::string uri = "/vorn/clients.xml?msg=a&err=c%3Cb%3E&msg=b";
  EXPECT_TRUE(has(page(xml, uri),
                  "<ClientsInfo><UserMessage>a</UserMessage><UserMessage>b</UserMessage>"
                  "<UserError>c&lt;b&gt;</UserError></ClientsInfo>"));
  const tool_result html = clients_page(uri);
  ASSERT_EQ(html.exit_code, 0) << html.output;
  EXPECT_TRUE(has(html.output,
                  "<font color=\"red\">c&lt;b&gt;</font><br><br>a<br>b<br><br><b>There are no"))
      << html.output;
}

TEST_F(clients_pages_test, hostile_ids_stay_text_and_links_stay_encoded) {
  for (const auto& hostile : hostile_texts()) {
    SCOPED_TRACE(hostile.first);
    // The same hostile text serves as id, stream, address and QoS, so each of these ways into the
    // page is tried at once. The first member of the pair only names the case in a failure.
    server->clients = {client(hostile.second, hostile.second)};
    server->clients[0].address = hostile.second;
    server->clients[0].qos = hostile.second;
    clients_xml xml(server);
    const tool_result lint =
        xmllint(page(xml, "/vorn/clients.xml?msg=" + http_tools::escape(hostile.second)));
    EXPECT_EQ(lint.exit_code, 0) << lint.output;
    const tool_result html = clients_page("/vorn/clients.xml");
    ASSERT_EQ(html.exit_code, 0) << html.output;
    EXPECT_FALSE(has(html.output, "<script>")) << html.output;  // ours carries a type
    // Style sheet elements in the result would mean that client text had been taken for part of
    // the transformation, or that some of the sheet was copied instead of run.
    EXPECT_FALSE(has(html.output, "<xsl:")) << html.output;
    EXPECT_TRUE(url_safe(quoted_after(html.output, "clients_stats.xml?id=")));

    clients_stats_xml stats_xml(server);
    // The id is encoded for the request and must decode to exactly the id the server holds.
    // Otherwise no client is found and the links checked below are not on the page.
    const std::string uri = "/vorn/clients_stats.xml?id=" + http_tools::escape(hostile.second);
    const tool_result stats_lint = xmllint(page(stats_xml, uri));
    EXPECT_EQ(stats_lint.exit_code, 0) << stats_lint.output;
    const tool_result stats = stats_page(uri);
    ASSERT_EQ(stats.exit_code, 0) << stats.output;
    // The three places where the statistics page puts the id into script: the argument of the
    // histogram call, the link to the page itself and the disconnect link. An empty id would pass
    // url_safe, hence the second check.
    for (const char* start :
         {"get_recovery_histogram('", "clients_stats.xml?id=", "client_disconnect.htm?id="}) {
      const std::string encoded = quoted_after(stats.output, start);
      EXPECT_TRUE(url_safe(encoded)) << start << encoded;
      EXPECT_FALSE(encoded.empty()) << start;
    }
  }
}

TEST_F(clients_pages_test, statistics_follow_the_ids_in_order) {
  // A comes before B on the server but the request asks for B first, so the order in the document
  // can only come from the query. The -1 values check that these figures are written with their
  // sign.
  server->clients = {client("A", "s"), client("B", "s")};
  server->stats.arq_recovered = 7;
  server->stats.net_packets = 1234;
  server->stats.packet_rate_limit = -1;
  server->stats.send_rate = -1;
  server->stats.net_send.packets = 4321;
  server->stats.kbytes_sent = 5678;
  clients_stats_xml xml(server);
  // The id of 129 characters and the unknown one lie between two good ones: both must be passed
  // over without ending the list, or A would be missing.
  const std::string document =
      page(xml, "/vorn/clients_stats.xml?id=B&id=" + std::string(129, 'x') + "&id=nobody&id=A");
  // A position of 0 means that the document begins with this text, so nothing may come before the
  // XML declaration.
  EXPECT_EQ(document.find("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<?xml-stylesheet "
                          "type=\"text/xsl\" href=\"clients_stats.xsl\"?><ClientsStats>"
                          "<ClientStats id=\"B\" id_escaped=\"B\"><ARQ><Stat><Name>Dropped</Name>"
                          "<Value>0</Value></Stat><Stat><Name>Recovered</Name><Value>7</Value>"),
            0u)
      << document;
  EXPECT_LT(document.find("id=\"B\""), document.find("id=\"A\""));
  EXPECT_EQ(document.find("id=\"nobody\""), std::string::npos);
  EXPECT_TRUE(has(document,
                  "<Stat><Name>Limit</Name><Value>-1</Value></Stat><Stat><Name>Send "
                  "rate</Name><Value>-1</Value></Stat></Network><Sent><Stat><Name>"
                  "Packets</Name><Value>4321</Value></Stat><Stat><Name>KBytes</Name>"
                  "<Value>5678</Value></Stat></Sent></ClientStats>"));

  tool_result html = stats_page("/vorn/clients_stats.xml?id=A&id=B");
  ASSERT_EQ(html.exit_code, 0) << html.output;
  // The transformer puts table rows and cells on lines of their own.
  html.output.erase(std::remove(html.output.begin(), html.output.end(), '\n'), html.output.end());
  for (const char* text :
       {"<th align=\"center\"><b>ARQ</b></th><td></td>", "<th align=\"center\"><b>Network</b>",
        "<th align=\"center\">Packets</th><td align=\"center\">1234</td>",
        "<th align=\"center\">Limit</th><td align=\"center\">-1</td>",
        "<th align=\"center\"><b>Sent</b></th>",
        "<th align=\"center\">KBytes</th><td align=\"center\">5678</td>",
        "onclick=\"get_recovery_histogram('A')\"", "<div id=\"recovery_histogram_div\"></div>",
        "window.location='/vorn/client_disconnect.htm?id=B'", "recovery_histogram.htm?id="}) {
    EXPECT_TRUE(has(html.output, text)) << text << "\n" << html.output;
  }
  EXPECT_LT(html.output.find("histogram('A')"), html.output.find("histogram('B')"));
}

TEST_F(clients_pages_test, statistics_of_no_client_send_the_browser_back_with_an_error) {
  server->clients = {client("A", "s")};
  // A request without an id and one with an unknown id both succeed with an empty ClientsStats. It
  // is the style sheet that turns the empty element into a redirect carrying the error.
  for (const char* uri : {"/vorn/clients_stats.xml", "/vorn/clients_stats.xml?id=gone"}) {
    SCOPED_TRACE(uri);
    clients_stats_xml xml(server);
    EXPECT_TRUE(has(page(xml, uri), "<ClientsStats/>"));
    const tool_result html = stats_page(uri);
    ASSERT_EQ(html.exit_code, 0) << html.output;
    EXPECT_TRUE(has(html.output, "content=\"0;url=/vorn/clients.xml?err=Client%20not%20found.\""))
        << html.output;
    EXPECT_FALSE(has(html.output, "Recovery Histogram"));
  }
}

// The filled rows of each column of the chart, counted from the bottom; -1 when a column's
// black cells are not one run from the bottom.
std::vector<int> column_heights(const std::string& html, std::size_t columns) {
  std::vector<int> heights(columns, 0);
  std::vector<bool> ended(columns, false);
  const std::string row_start = "<tr style=\"height:3px";
  std::vector<std::string> rows;
  for (std::size_t at = html.find(row_start); at != std::string::npos;
       at = html.find(row_start, at + 1)) {
    rows.push_back(html.substr(at, html.find("</tr>", at) - at));
  }
  // A full column is 100 rows, so one row stands for one percent of the largest count.
  EXPECT_EQ(rows.size(), 100u);
  // The HTML lists the rows from the top down, and walking them backwards starts each column at
  // its base.
  for (auto row = rows.rbegin(); row != rows.rend(); ++row) {
    std::size_t column = 0;
    for (std::size_t at = row->find("<td"); at != std::string::npos;
         at = row->find("<td", at + 1)) {
      // Compares the 23 characters right before the end of the cell's tag, the length of the
      // searched text with its closing quote. The background colour must therefore be the last
      // thing in the tag for a cell to count as black.
      const bool black =
          row->compare(row->find('>', at) - 23, 23, "background-color:black\"") == 0;
      // More cells than counts: the empty result cannot equal the expected heights, and returning
      // here keeps the indexes below in range.
      if (column >= columns) return {};
      // A black cell above a gap spoils the column for good, because the next line counts only
      // while the height is not negative. Black, white, black from the bottom gives 1, then 1,
      // then -1.
      if (black && ended[column]) heights[column] = -1;
      if (black && heights[column] >= 0) ++heights[column];
      if (!black) ended[column] = true;
      ++column;
    }
    EXPECT_EQ(column, columns);
  }
  return heights;
}

TEST_F(clients_pages_test, recovery_histogram_scales_to_the_largest_count) {
  struct named_case {
    const char* name;
    std::vector<unsigned short> counts;
    const char* maximum_label;
    std::vector<int> heights;
  };
  // Heights are percentages of the largest count, rounded up: 1 of 3 is 33.3 and fills 34 rows,
  // and 1 of 65535 still fills one row, so a count above zero stays visible. When all counts are
  // zero the largest is zero too, and no row is filled.
  const named_case cases[] = {
      {"zero_five_ten", {0, 5, 10}, "<td valign=\"top\">10</td>", {0, 50, 100}},
      {"one_three", {1, 3}, "<td valign=\"top\">3</td>", {34, 100}},
      {"all_zero", {0, 0, 0}, "<td valign=\"top\">0</td>", {0, 0, 0}},
      {"largest_count", {65535, 1}, "<td valign=\"top\">65535</td>", {100, 1}},
  };
  server->clients = {client("a b", "s")};
  // The span is the label at the right end of the time axis, which starts at 0.
  server->histogram_span = 30;
  client_recovery_html histogram(server);
  for (const named_case& c : cases) {
    SCOPED_TRACE(c.name);
    server->histogram = c.counts;
    const std::string html = page(histogram, "/vorn/recovery_histogram.htm?id=a%20b");
    EXPECT_TRUE(has(html, c.maximum_label)) << html;
    EXPECT_TRUE(has(html,
                    "<tr><td align=\"center\">0</td><td align=\"right\">30</td>"
                    "<td align=\"left\">seconds</td></tr>"));
    EXPECT_EQ(column_heights(html, c.counts.size()), c.heights);
  }

  // A known client with no counts yet still gets a page, with 0 as its maximum. The three requests
  // after it, with an unknown, a missing and an overlong id, are refused outright.
  server->histogram.clear();
  EXPECT_TRUE(has(page(histogram, "/vorn/recovery_histogram.htm?id=a%20b"), "\">0</td>"));
  page(histogram, "/vorn/recovery_histogram.htm?id=nobody", false);
  page(histogram, "/vorn/recovery_histogram.htm", false);
  page(histogram, "/vorn/recovery_histogram.htm?id=" + std::string(129, 'a'), false);
}

TEST_F(clients_pages_test, disconnect_redirects_with_the_outcome) {
  server->clients = {client("a'b c", "s"), client("other", "s")};
  client_disc_resource disconnect(server);
  EXPECT_TRUE(disconnect.changes_state());
  // The apostrophes stay bare in this message, unlike in the links of the clients page: the
  // redirect address stands in double quotes, which they cannot end.
  EXPECT_EQ(page(disconnect, "/vorn/client_disconnect.htm?id=a%27b%20c"),
            refresh_to("?msg=Client%20'a'b%20c'%20removed."));
  ASSERT_EQ(server->clients.size(), 1u);
  EXPECT_EQ(server->clients[0].id.to_string(), "other");

  // The same request again finds no such client and must say so, leaving the other client
  // connected.
  EXPECT_EQ(page(disconnect, "/vorn/client_disconnect.htm?id=a%27b%20c"),
            refresh_to("?err=Failed%20removing%20client."));
  // A missing or overlong id is refused without a redirect, and the count below shows that nobody
  // was disconnected for it.
  page(disconnect, "/vorn/client_disconnect.htm", false);
  page(disconnect, "/vorn/client_disconnect.htm?id=" + std::string(129, 'o'), false);
  EXPECT_EQ(server->clients.size(), 1u);

  // Removed, but the file kept its old text: said as the other actions say it.
  server->file_unwritable = true;
  // The outcome is reported as an error although the client is gone, because the removal did not
  // reach the file. The text names both facts.
  EXPECT_EQ(page(disconnect, "/vorn/client_disconnect.htm?id=other"),
            refresh_to("?err=Client%20'other'%20removed.%20" +
                       http_tools::escape(config_file_writer::kNotSaved)));
  EXPECT_TRUE(server->clients.empty());
}

TEST_F(clients_pages_test, source_script_offers_other_sources_as_plain_ascii) {
  // Starts as true so that the false checked below must have been set by the call.
  bool has_sources = true;
  const std::string none = local_source_select_script({}, "id", has_sources);
  EXPECT_FALSE(has_sources);
  EXPECT_TRUE(has(none, "'<option value=\"Other\">Other</option></select>'"));

  std::vector<server_stream_info> sources(3);
  sources[0].id = stream_guid("movie.ts");
  sources[0].type = "VOD";
  // Each character here is special on the way through the CDATA section, the quoted script string
  // or the HTML. The last two bytes are one character in UTF-8, U+00E9, which must come out as the
  // single reference 233.
  sources[1].id = stream_guid("live'1\\\"<x>]]>\n\xC3\xA9");
  sources[1].type = "PULL";
  sources[2].id = stream_guid("cam2");
  sources[2].type = "PUSH";
  const std::string script = local_source_select_script(sources, "id", has_sources);
  EXPECT_TRUE(has_sources);
  // Sources of type VOD are not offered, while those of type PULL and PUSH are, in the order
  // given.
  EXPECT_FALSE(has(script, "movie.ts"));
  EXPECT_TRUE(has(script, "'<option value=\"live&#39;1&#92;&quot;&lt;x&gt;]]&gt;&#10;&#233;\">"))
      << script;
  EXPECT_LT(script.find("live&#39;1"), script.find("cam2"));
  EXPECT_EQ(script.find("]]>"), script.rfind("]]>"));  // only the section's own end
  for (const char c : script) EXPECT_GT(static_cast<unsigned char>(c), 0u) << script;
  // The cast matters: where char is signed, a byte such as 0xC3 is negative and would pass the
  // comparison. The assertion stops at the first bad byte instead of printing the script for each
  // one.
  for (const char c : script) ASSERT_LT(static_cast<unsigned char>(c), 0x80u) << script;

  // The style sheet stays well-formed and opens the selection.
  server->sources = sources;
  clients_xslt xslt(server);
  const std::string style_sheet = page(xslt, "/vorn/clients.xsl");
  EXPECT_EQ(xmllint(style_sheet).exit_code, 0);
  EXPECT_TRUE(has(style_sheet, "<body onload=\"show_existing_sources('source_selection')\">"));
  // Only the VOD source is left. As it is not offered, the page must open the form for a custom
  // source just as it would with no sources.
  server->sources.resize(1);
  EXPECT_TRUE(has(page(xslt, "/vorn/clients.xsl"),
                  "<body onload=\"show_custom_source('source_selection', false)\">"));
}

class add_ts_client_test : public config_test::config_file_test {
 protected:
  void SetUp() override {
    config_file_test::SetUp();
    load("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<CLIENTS>10</CLIENTS>\n");
  }
  // Reads the registry anew on each call and returns the list by value, so a test sees the latest
  // records but must not keep a reference to an element of the result.
  std::vector<localts_client_setting> outputs() {
    return settings::get_settings<localts_client_setting>();
  }

  add_ts_client_resource add{&registry};
};

// The whole query of the redirect, already encoded, as refresh_to expects it. One text serves for
// the stream, address and port alike, whichever of them is missing or unusable.
const char kRequired[] =
    "?err=Failed%20creating%20ts-out%20client%3B%20Stream%20ID%2C%20Address%20and%20Port%20are"
    "%20required.";

TEST_F(add_ts_client_test, adds_a_record_once_and_rewrites_the_file) {
  EXPECT_TRUE(add.changes_state());
  const std::string uri = "/vorn/add_ts_client.htm?id=live1&addr=10.0.0.5&port=5000";
  EXPECT_EQ(page(add, uri), refresh_to("?msg=Client%20'udp%3A%2F%2F10.0.0.5%3A5000'%20added."));
  ASSERT_EQ(outputs().size(), 1u);
  // A copy, since the list it is taken from is gone at the end of this line. The id is made from
  // the address and port, and the TTL is 1 when the request names none.
  const localts_client_setting stored = outputs()[0];
  EXPECT_EQ(stored.id.to_string(), "udp://10.0.0.5:5000");
  EXPECT_EQ(stored.channel_id.to_string(), "live1");
  EXPECT_EQ(stored.host, "10.0.0.5");
  EXPECT_EQ(stored.port, 5000);
  EXPECT_EQ(stored.ttl, 1);
  EXPECT_EQ(stored.local_ip, "");
  const std::string file = saved_text();
  EXPECT_TRUE(has(file, "<ID>udp://10.0.0.5:5000</ID><CHANNEL-ID>live1</CHANNEL-ID>")) << file;

  // The same stream and destination with another TTL is a duplicate, not an update: the stored TTL
  // stays 1 and the file keeps its text.
  EXPECT_EQ(page(add, uri + "&ttl=9"),
            refresh_to("?err=Client%20for%20'live1'%20already%20exists."));
  EXPECT_EQ(saved_text(), file);
  EXPECT_EQ(outputs()[0].ttl, 1);

  // Another address makes a second output for the same stream. The unusable TTL does not refuse
  // the request but falls back to 1, unlike an unusable port.
  page(add, "/vorn/add_ts_client.htm?id=live1&addr=10.0.0.6&port=5000&ttl=x&local-ip=10.1.1.1");
  ASSERT_EQ(outputs().size(), 2u);
  EXPECT_EQ(outputs()[1].ttl, 1);
  EXPECT_EQ(outputs()[1].local_ip, "10.1.1.1");
  // Empties the settings and reads the file back, so the two records counted next come from what
  // was written and not from memory.
  config_test::clear_registry();
  registry.parse_file(config_file());
  EXPECT_EQ(outputs().size(), 2u);
}

TEST_F(add_ts_client_test, refuses_missing_and_unusable_values) {
  struct named_case {
    const char* name;
    const char* query;
    const char* error;
  };
  // For values that are present but hold characters the settings cannot take: a control character,
  // a NUL, or the byte FF, which never occurs in UTF-8.
  const char kPlain[] =
      "?err=Failed%20creating%20ts-out%20client%3B%20Stream%20ID%2C%20Address%20and%20Local%20IP"
      "%20must%20be%20plain%20text.";
  // clang-format off
  const named_case cases[] = {
      {"nothing", "", kRequired},
      {"port_over_16_bits", "id=live1&addr=10.0.0.5&port=65536", kRequired},
      {"port_not_a_number", "id=live1&addr=10.0.0.5&port=50a", kRequired},
      {"no_address", "id=live1&port=5000", kRequired},
      {"empty_address", "id=live1&addr=&port=5000", kRequired},
      {"empty_stream", "id=&addr=10.0.0.5&port=5000", kRequired},
      {"stream_over_64", "addr=10.0.0.5&port=5000&id="
                         "01234567890123456789012345678901234567890123456789012345678901234",
       kRequired},
      {"control_in_address", "id=live1&addr=10.0.0.5%0Bx&port=5000", kPlain},
      {"nul_in_stream", "id=li%00ve&addr=10.0.0.5&port=5000", kPlain},
      {"invalid_utf8_local_ip", "id=live1&addr=10.0.0.5&port=5000&local-ip=%FF", kPlain},
  };
  // clang-format on
  const std::string before = saved_text();
  // 65536 is one more than a 16-bit port can hold, and 50a begins with a number but is not one.
  // The checks after the loop cover all cases together: no record was added and the file was not
  // touched.
  for (const named_case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(page(add, std::string("/vorn/add_ts_client.htm?") + c.query), refresh_to(c.error));
  }
  EXPECT_TRUE(outputs().empty());
  EXPECT_EQ(saved_text(), before);
}

TEST_F(add_ts_client_test, a_file_that_cannot_be_written_is_reported_and_the_record_kept) {
  // A folder in the file's place cannot be replaced, not even by root.
  std::filesystem::remove(config_file());
  std::filesystem::create_directory(config_file());
  // The record is added before the file is written and is not taken back when the writing fails,
  // so the reply is an error that still says the client was added.
  const std::string reply = page(add, "/vorn/add_ts_client.htm?id=live1&addr=10.0.0.5&port=5000");
  EXPECT_TRUE(has(reply,
                  "?err=Client%20'udp%3A%2F%2F10.0.0.5%3A5000'%20added.%20The%20"
                  "configuration%20file%20could%20not%20be%20written"))
      << reply;
  EXPECT_EQ(outputs().size(), 1u);
}

}  // namespace
