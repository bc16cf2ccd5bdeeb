/*
 * Builds requests in memory, passes them to a request_handler and checks the reply: status,
 * headers, body, and whether the page behind the path ran. The shared fixture registers two pages
 * and logs in by default, so a test that wants a refusal has to pass its own header list. Together
 * the tables fix the order of the handler's checks: raw path, credentials, escapes, then API, page
 * or file. A derived fixture adds a tree of files and links below the document root, and log
 * captures check the messages that go with refusals and failures.
 */
#include "http/request_handler.h"

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "http/reply.h"
#include "http/request.h"
#include "support/handler_fixture.h"
#include "support/log_capture.h"
#include "support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using namespace http_test;

// Fixture with a handler on a temporary document root and two registered pages, whose call counts
// show whether a request got as far as the page.
class request_handler_test : public ::testing::Test {
 protected:
  // The pages are created in the body because index and status are declared after handler and do
  // not exist yet in the initialiser list.
  request_handler_test() : handler(kRealm, kUser, kPassword, folder.path()) {
    index = test_page::text("<frames/>");
    status = test_page::text("<status/>");
    handler.add_resource("/index.html", index);
    handler.add_resource("/vorn/status.xml", status);
  }

  // Starts from a fresh reply, so nothing carries over between requests. The login result that
  // handle_request returns is dropped here; a test that needs it calls the handler directly.
  reply answer(const request& req) {
    reply rep;
    handler.handle_request(req, rep);
    return rep;
  }
  // Leaving out headers sends valid credentials and nothing else. Passing {} sends no headers at
  // all, which is how the tests provoke a 401.
  reply get(const std::string& uri, std::vector<header> headers = {basic_auth()}) {
    return answer(make_request(uri, std::move(headers)));
  }

  // Must stay above handler: the handler's constructor takes this path, and members are destroyed
  // in reverse order, so the folder outlives the handler.
  temp_folder folder;
  request_handler handler;
  std::shared_ptr<test_page> index;
  std::shared_ptr<test_page> status;
};

// Sends no credentials, so the status tells which check answered: 400 means the path was refused
// first, 401 means the path passed and the login stopped the request.
TEST_F(request_handler_test, path_checks_come_before_credentials) {
  struct path_case {
    std::string uri;
    reply::status_type expected;
  };
  // The check looks at the path as received, before unescaping. "/a..b" is refused although the
  // dots are not a whole segment, while "/%2e%2e/x" passes this step and stops at the login.
  const std::vector<path_case> cases = {
      {"", reply::bad_request},
      {"index.html", reply::bad_request},
      {"?a=1", reply::bad_request},
      {"/a/../index.html", reply::bad_request},
      {"/..", reply::bad_request},
      {"/a..b", reply::bad_request},
      {"/index.html?dir=../vod", reply::unauthorized},  // the query may hold ".."
      {"/%2e%2e/x", reply::unauthorized},
  };
  for (const auto& c : cases) {
    const reply rep = get(c.uri, {});
    EXPECT_EQ(rep.status, c.expected) << c.uri;
    EXPECT_FALSE(rep.keep_alive) << c.uri;
  }
  // One case names the index page itself, so this shows that a 401 does not run the page.
  EXPECT_EQ(index->calls, 0);
}

// Headers are read in order, and reading ends at the credentials that match. That is why
// Keep-Alive counts before a valid Authorization header and goes unseen after it, while a refused
// request can still keep its connection. The scheme word is not checked, but the header name must
// be spelled "Authorization" exactly.
TEST_F(request_handler_test, authentication_matrix) {
  struct auth_case {
    const char* name;
    std::vector<header> headers;
    bool authorised;
    bool keep_alive;
  };
  const std::string cred = credentials();
  // clang-format off
  const std::vector<auth_case> cases = {
      {"none", {}, false, false},
      {"basic", {{"Authorization", "Basic " + cred}}, true, false},
      {"scheme_lower_case", {{"Authorization", "basic " + cred}}, true, false},
      {"without_scheme", {{"Authorization", cred}}, true, false},
      {"after_other_token", {{"Authorization", "Digest x " + cred}}, true, false},
      {"extra_spaces", {{"Authorization", "Basic   " + cred + " "}}, true, false},
      {"header_name_lower_case", {{"authorization", "Basic " + cred}}, false, false},
      {"wrong_password",
       {{"Authorization", "Basic " + http_tools::base64_encode("admin:secreT")}}, false, false},
      {"credentials_with_a_suffix", {{"Authorization", "Basic " + cred + "x"}}, false, false},
      {"keep_alive_before_credentials",
       {{"Connection", "keep-ALIVE"}, {"Authorization", "Basic " + cred}}, true, true},
      {"keep_alive_after_credentials_unseen",
       {{"Authorization", "Basic " + cred}, {"Connection", "Keep-Alive"}}, true, false},
      {"refused_but_kept_alive", {{"Connection", "Keep-Alive"}}, false, true},
      {"later_connection_header_wins",
       {{"Connection", "Keep-Alive"}, {"Connection", "close"}}, false, false},
  };
  // clang-format on
  for (const auto& c : cases) {
    const reply rep = get("/vorn/status.xml", c.headers);
    EXPECT_EQ(rep.status, c.authorised ? reply::ok : reply::unauthorized) << c.name;
    EXPECT_EQ(rep.keep_alive, c.keep_alive) << c.name;
    // The challenge has to be there on a refusal and absent on success, because a browser asks the
    // user for a password when it gets one with a 401.
    const std::string* challenge = find(rep, "WWW-Authenticate");
    if (c.authorised) {
      EXPECT_EQ(challenge, nullptr) << c.name;
    } else {
      // Fatal, since the next line dereferences the pointer. A failure here also skips the
      // remaining rows.
      ASSERT_NE(challenge, nullptr) << c.name;
      EXPECT_EQ(*challenge, "Basic realm=\"Vorn\"") << c.name;
      EXPECT_EQ(rep.content, stock_replies::to_string(reply::unauthorized));
    }
  }
}

// What the login guard hears: a guess only when an Authorization header the handler reads
// was checked and was wrong.
TEST_F(request_handler_test, a_wrong_login_is_told_apart_from_none) {
  using login = request_handler::login;
  // Differs from the right password in the case of its last letter, so the comparison must be
  // case-sensitive.
  const header wrong = {"Authorization", "Basic " + http_tools::base64_encode("admin:secreT")};
  struct login_case {
    const char* name;
    std::string uri;
    std::vector<header> headers;
    login expected;
  };
  // The result describes the login and not the reply: "/%zz" with good credentials counts as
  // let_in although its escape is malformed. In the last row the path is refused before any header
  // is read, so wrong credentials there are not counted as a guess.
  const login_case cases[] = {
      {"right", "/vorn/status.xml", {basic_auth()}, login::let_in},
      {"right, then a bad escape", "/%zz", {basic_auth()}, login::let_in},
      {"wrong", "/vorn/status.xml", {wrong}, login::wrong},
      {"none", "/vorn/status.xml", {}, login::not_offered},
      {"a header name the handler does not read",
       "/vorn/status.xml",
       {{"authorization", "Basic " + credentials()}},
       login::not_offered},
      {"wrong, on a path refused first", "/a/../x", {wrong}, login::not_offered},
  };
  for (const login_case& c : cases) {
    reply rep;
    EXPECT_EQ(handler.handle_request(make_request(c.uri, c.headers), rep), c.expected) << c.name;
  }
}

// An empty realm switches the login off, so a request without credentials gets the page. The
// Keep-Alive header has no effect in this mode, in contrast to the handler with a realm.
TEST(request_handler, empty_realm_asks_nothing_and_closes_every_connection) {
  request_handler handler("", kUser, kPassword, fs::path());
  handler.add_resource("/p", test_page::text("x"));
  reply rep;
  handler.handle_request(make_request("/p", {{"Connection", "Keep-Alive"}}), rep);
  EXPECT_EQ(rep.status, reply::ok);
  EXPECT_FALSE(rep.keep_alive);
}

TEST(request_handler, empty_password_refuses_every_login_and_says_so) {
  // Has to exist before the handler, because the warning is written in the constructor.
  log_capture log;
  request_handler handler(kRealm, kUser, "", fs::path());
  EXPECT_TRUE(log.contains(
      "[W] request_handler::request_handler - no password is set; every login is refused"));
  handler.add_resource("/p", test_page::text("x"));
  // "admin:" is what a client sends for the right user and an empty password. It equals the
  // configured pair, so a plain comparison would let it in, and an empty password needs a rule of
  // its own.
  for (const std::string& cred : {http_tools::base64_encode("admin:"), std::string("Og=="),
                                  http_tools::base64_encode(":")}) {
    reply rep;
    handler.handle_request(make_request("/p", {{"Authorization", "Basic " + cred}}), rep);
    EXPECT_EQ(rep.status, reply::unauthorized) << cred;
  }
}

// Follows one successful page request from query to reply. The page sees its parameters unescaped,
// so y=%41 arrives as y=A, and the content type comes from ".xml" in the path, not from the query
// behind it.
TEST_F(request_handler_test, page_reply_headers_params_and_content_type) {
  const reply rep = get("/vorn/status.xml?x=1&y=%41");
  EXPECT_EQ(rep.status, reply::ok);
  EXPECT_EQ(rep.content, "<status/>");
  EXPECT_EQ(status->seen(), "x=1;y=A;");
  // Fatal, because the loop below indexes the headers by position. Their order is part of what is
  // checked.
  ASSERT_EQ(rep.headers.size(), 5u);
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"Content-Length", "9"},
      {"Content-Type", "text/xml"},
      {"Server", "Vorn Internal Web Server"},
      {"Connection", "Keep-Alive"},
      {"Cache-Control", "no-store"}};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(rep.headers[i].name, expected[i].first);
    EXPECT_EQ(rep.headers[i].value, expected[i].second);
  }
}

// "/" alone is answered by /index.html. The other cases fix how the extension, and from it the
// content type, is taken from a path.
TEST_F(request_handler_test, folder_paths_and_extensions) {
  const reply root = get("/");
  EXPECT_EQ(root.status, reply::ok);
  EXPECT_EQ(root.content, "<frames/>");
  EXPECT_EQ(*find(root, "Content-Type"), "text/html");
  // A "/" before a query is not extended, so nothing answers it.
  EXPECT_EQ(get("/?a=1").status, reply::internal_server_error);

  auto spaced = test_page::text("s");
  // Pages are registered under the unescaped path: the space here matches %20 in the request. The
  // type follows ".css" in the path and not the ".c" that ends the query.
  handler.add_resource("/my page.css", spaced);
  const reply rep = get("/my%20page.css?a=b.c");
  EXPECT_EQ(rep.status, reply::ok);
  EXPECT_EQ(*find(rep, "Content-Type"), "text/css");
  // The last dot belongs to the folder name, so the text after it is not a known extension and the
  // type falls back to text/plain.
  handler.add_resource("/dir.d/page", test_page::text("p"));
  EXPECT_EQ(*find(get("/dir.d/page"), "Content-Type"), "text/plain");
  EXPECT_EQ(*find(get("/dir.d/page?q=1"), "Content-Type"), "text/plain");  // "d/page"
}

// An API and a page may share a path; the API answers and the page is not run. A second
// registration on the same path returns false and leaves the first in place, which the replies
// below confirm.
TEST_F(request_handler_test, api_answers_first_with_its_status_and_type) {
  EXPECT_TRUE(handler.add_api("/vorn/status.xml", std::make_shared<test_api>(404, "{}", "x/y")));
  EXPECT_FALSE(handler.add_api("/vorn/status.xml", std::make_shared<test_api>(200, "", "")));
  EXPECT_FALSE(handler.add_resource("/vorn/status.xml", test_page::text("other")));
  // The API's own status, body and type reach the client unchanged, even a 404.
  const reply rep = get("/vorn/status.xml");
  EXPECT_EQ(rep.status, reply::not_found);
  EXPECT_EQ(rep.content, "{}");
  EXPECT_EQ(*find(rep, "Content-Type"), "x/y");
  EXPECT_EQ(*find(rep, "Content-Length"), "2");
  EXPECT_EQ(*find(rep, "Connection"), "Keep-Alive");
  EXPECT_EQ(status->calls, 0);

  // Removing the API uncovers the page that was registered under the same path all along. The
  // second removal finds nothing and returns false.
  EXPECT_TRUE(handler.remove_api("/vorn/status.xml"));
  EXPECT_FALSE(handler.remove_api("/vorn/status.xml"));
  EXPECT_EQ(get("/vorn/status.xml").content, "<status/>");
  // A path that no API, page or file answers gives 500 in this server, not 404.
  EXPECT_EQ(get("/nothing/here").status, reply::internal_server_error);
}

// The credentials are valid, so the 400 comes from unescaping, which follows the login. "%zz" has
// no hex digits and "%4" is cut short, and the query is checked for this as well as the path.
TEST_F(request_handler_test, malformed_escapes_and_nul_in_the_path_are_bad_requests) {
  for (const std::string uri : {"/a%zz", "/index.html?a=%4", "/a%00b", "/%00"}) {
    const reply rep = get(uri, {basic_auth(), {"Connection", "Keep-Alive"}});
    EXPECT_EQ(rep.status, reply::bad_request) << uri;
    EXPECT_FALSE(find(rep, "Connection")) << uri;
  }
  // A NUL in a query value is data for the page.
  EXPECT_EQ(get("/vorn/status.xml?v=%00").status, reply::ok);
}

// An exception from a page must end as a stock 500 and must not reach the caller or harm the
// handler, which goes on to serve the next request.
TEST_F(request_handler_test, a_throwing_page_answers_500_and_the_next_request_is_served) {
  log_capture log;
  handler.add_resource(
      "/boom", std::make_shared<test_page>([](html_get_params&, std::string& out) -> bool {
        // Written before the throw, so that the check of the body shows half-made output being
        // replaced.
        out = "half";
        throw std::runtime_error("boom");
      }));
  // An API that returns -1 ends up on the same path as an exception and is logged as "api failed".
  handler.add_api("/api/boom", std::make_shared<test_api>(-1, "", ""));
  // Connection stands before the credentials here, so it is seen, and the reply keeps the
  // connection open despite the 500.
  const reply rep = get("/boom", {{"Connection", "Keep-Alive"}, basic_auth()});
  EXPECT_EQ(rep.status, reply::internal_server_error);
  EXPECT_EQ(rep.content, stock_replies::to_string(reply::internal_server_error));
  EXPECT_TRUE(rep.keep_alive);
  // The path is escaped for the log, slashes included: "/boom" appears as %2Fboom.
  EXPECT_TRUE(log.contains("[E] request_handler::handle_request - exception on %2Fboom; boom"));
  EXPECT_EQ(get("/api/boom").status, reply::internal_server_error);
  EXPECT_TRUE(log.contains(
      "[E] request_handler::handle_request - exception on %2Fapi%2Fboom; api failed"));
  EXPECT_EQ(get("/vorn/status.xml").status, reply::ok);
}

// A page reports failure by returning false. What it has written so far is dropped, and the client
// gets the stock 500 body.
TEST_F(request_handler_test, a_failing_page_drops_what_it_wrote) {
  handler.add_resource("/fail",
                       std::make_shared<test_page>([](html_get_params&, std::string& out) {
                         out = "partial";
                         return false;
                       }));
  const reply rep = get("/fail");
  EXPECT_EQ(rep.status, reply::internal_server_error);
  EXPECT_EQ(rep.content, stock_replies::to_string(reply::internal_server_error));
  // Three headers, against five on a successful page reply.
  ASSERT_EQ(rep.headers.size(), 3u);
  EXPECT_EQ(*find(rep, "Cache-Control"), "no-store");
}

// Static files below <doc root>/html.
class static_file_test : public request_handler_test {
 protected:
  // Lays out files that may be served beside some that may not: a secret outside html, links
  // leading out of html, and a file one byte too large.
  void SetUp() override {
    const fs::path html = folder.path() / "html";
    // The folder is not created here; it has to be there once the handler has been constructed. A
    // fatal failure in SetUp keeps the test body from running.
    ASSERT_TRUE(fs::is_directory(html));
    fs::create_directory(html / "sub");
    write_text(html / "sub" / "a.css", "body{}");
    write_text(html / "empty.txt", "");
    write_text(html / "PIC.PNG", "png");
    write_text(folder.path() / "secret.txt", "secret");
    // "link" and "up" lead out of html, to a file and to a folder. "inner.css" is a link too, but
    // its target lies inside, so it must still be served.
    fs::create_symlink(folder.path() / "secret.txt", html / "link");
    fs::create_directory_symlink(folder.path(), html / "up");
    fs::create_symlink(html / "sub" / "a.css", html / "inner.css");
    write_text(html / "big.bin", "");
    // resize_file sets the length without the test having to write that many bytes.
    fs::resize_file(html / "big.bin", file_system_resource::kMaxFileSize + 1);
    write_text(html / "limit.bin", "");
    fs::resize_file(html / "limit.bin", 4096);
  }
};

// A path can be stopped at two places. A literal ".." fails the raw path check with 400, while an
// escaped one passes it and is refused with 500 when the file is looked up. Links are judged by
// where they lead, not by their being links.
TEST_F(static_file_test, traversal_table) {
  struct file_case {
    std::string uri;
    reply::status_type expected;
    std::string content;
  };
  // It begins with a slash. "/" + secret therefore starts with two, and the %2F row drops the
  // first character because the escape stands for it; both name the same absolute path after
  // unescaping.
  const std::string secret = (folder.path() / "secret.txt").string();  // absolute
  const std::vector<file_case> cases = {
      {"/sub/a.css", reply::ok, "body{}"},
      {"/sub/a.css?back=../x", reply::ok, "body{}"},
      {"/inner.css", reply::ok, "body{}"},  // a link that stays inside
      {"/empty.txt", reply::ok, ""},
      {"/" + secret, reply::internal_server_error, ""},  // "//tmp/.../secret.txt"
      {"/%2F" + secret.substr(1), reply::internal_server_error, ""},
      {"/%2e%2e/secret.txt", reply::internal_server_error, ""},
      {"/sub/%2E%2E/%2E%2E/secret.txt", reply::internal_server_error, ""},
      {"/../secret.txt", reply::bad_request, ""},
      {"/link", reply::internal_server_error, ""},
      {"/up/secret.txt", reply::internal_server_error, ""},
      {"/sub", reply::internal_server_error, ""},
      {"/sub/", reply::internal_server_error, ""},  // sub/index.html is missing
      {"/missing.html", reply::internal_server_error, ""},
      {"/big.bin", reply::internal_server_error, ""},
  };
  for (const auto& c : cases) {
    const reply rep = get(c.uri);
    EXPECT_EQ(rep.status, c.expected) << c.uri;
    if (c.expected == reply::ok) {
      EXPECT_EQ(rep.content, c.content) << c.uri;
    } else {
      // The file's content is the word "secret", so this catches a body that leaks it under an
      // error status.
      EXPECT_EQ(rep.content.find("secret"), std::string::npos) << c.uri;
    }
  }
  // Checks that the file arrives whole and is not cut short.
  EXPECT_EQ(get("/limit.bin").content.size(), 4096u);
  const reply empty = get("/empty.txt");
  EXPECT_EQ(*find(empty, "Content-Length"), "0");
  EXPECT_EQ(*find(empty, "Content-Type"), "text/plain");
  // The upper-case extension is not recognised, so the type falls back to text/plain.
  EXPECT_EQ(*find(get("/PIC.PNG"), "Content-Type"), "text/plain");
}

// The handler was built while the folder existed, so the second request shows that files are
// looked up anew per request. remove_all deletes links and not their targets, so "up" does not
// take the parent folder with it.
TEST_F(static_file_test, removing_the_folder_turns_files_off) {
  EXPECT_EQ(get("/sub/a.css").status, reply::ok);
  fs::remove_all(folder.path() / "html");
  EXPECT_EQ(get("/sub/a.css").status, reply::internal_server_error);
}

// Covers two roots that cannot work: one that does not exist, and one where a plain file occupies
// the name html. Both are reported by the constructor, so the log capture has to come first.
TEST(file_system_resource, document_roots_that_cannot_serve_are_logged) {
  log_capture log;
  temp_folder folder;
  const fs::path missing = folder.path() / "missing";
  file_system_resource none(missing);
  EXPECT_FALSE(none.has_valid_root());
  EXPECT_TRUE(log.contains(
      "[E] file_system_resource::file_system_resource : root path not found. Given path: " +
      missing.string()));

  write_text(folder.path() / "html", "a file where the folder should be");
  file_system_resource blocked(folder.path());
  EXPECT_FALSE(blocked.has_valid_root());
  // Compares the start of the line alone, because the text after the semicolon is not fixed by
  // this test.
  EXPECT_EQ(log.count_starting_with("[E] file_system_resource::file_system_resource : cannot "
                                    "create the folder " +
                                    (folder.path() / "html").string() + "; "),
            1u);
  std::string content;
  // Starts at -1 so that the 0 checked below must have been written by read_file.
  int size = -1;
  EXPECT_FALSE(blocked.read_file("/html", content, size));
  EXPECT_EQ(size, 0);

  // The handler built on such a root serves pages, and files never.
  request_handler handler("", "", "", folder.path());
  // The empty realm above asks for no login, so this request gets as far as the file lookup and
  // fails there.
  reply rep;
  handler.handle_request(make_request("/html"), rep);
  EXPECT_EQ(rep.status, reply::internal_server_error);
}

TEST(request_handler, same_origin_table) {
  struct origin_case {
    const char* name;
    std::vector<header> headers;
    bool same;
  };
  const std::vector<origin_case> cases = {
      {"none", {{"Host", "10.0.0.1:4444"}}, false},
      {"fetch_same_origin", {{"Sec-Fetch-Site", "same-origin"}}, true},
      {"fetch_cross_site_wins_over_origin",
       {{"Sec-Fetch-Site", "cross-site"}, {"Host", "h"}, {"Origin", "http://h"}},
       false},
      {"fetch_same_site", {{"Sec-Fetch-Site", "same-site"}}, false},
      {"fetch_none", {{"Sec-Fetch-Site", "none"}}, false},
      {"origin_matches", {{"host", "10.0.0.1:4444"}, {"origin", "http://10.0.0.1:4444"}}, true},
      {"origin_other_port", {{"Host", "10.0.0.1:4444"}, {"Origin", "http://10.0.0.1:80"}}, false},
      {"origin_https", {{"Host", "h"}, {"Origin", "https://h"}}, false},
      {"origin_null", {{"Host", "h"}, {"Origin", "null"}}, false},
      {"origin_wins_over_referer",
       {{"Host", "h"}, {"Origin", "http://evil"}, {"Referer", "http://h/"}},
       false},
      {"origin_without_host", {{"Origin", "http://h"}}, false},
      {"referer_page", {{"Host", "h:1"}, {"Referer", "http://h:1/vorn/config.html"}}, true},
      {"referer_bare", {{"Host", "h:1"}, {"Referer", "http://h:1"}}, true},
      {"referer_query", {{"Host", "h:1"}, {"Referer", "http://h:1?x"}}, true},
      {"referer_longer_host", {{"Host", "h:1"}, {"Referer", "http://h:12/"}}, false},
      {"referer_user_part", {{"Host", "h"}, {"Referer", "http://h@evil/"}}, false},
      {"referer_other", {{"Host", "h"}, {"Referer", "http://evil/h"}}, false},
      {"empty_host", {{"Host", ""}, {"Origin", "http://"}}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(request_handler::is_same_origin(make_request("/", c.headers)), c.same) << c.name;
  }
}

TEST_F(request_handler_test, state_changing_pages_run_for_same_origin_requests_only) {
  log_capture log;
  // The flag marks the page as one that changes state, which makes the handler ask for a
  // same-origin request.
  auto action = test_page::text("done", true);
  handler.add_resource("/vorn/remove.html", action);
  // Valid credentials but no Origin, Referer or Sec-Fetch-Site. A browser sends stored credentials
  // with requests that other sites cause, so the login alone does not prove intent.
  const reply refused = get("/vorn/remove.html?id=1", {basic_auth(), {"Host", "h"}});
  EXPECT_EQ(refused.status, reply::forbidden);
  EXPECT_EQ(*find(refused, "Cache-Control"), "no-store");
  EXPECT_EQ(action->calls, 0);
  EXPECT_TRUE(log.contains(
      "[W] request_handler::handle_request - cross-site request refused: %2Fvorn%2Fremove.html"));
  // Credentials come first: a stranger learns nothing about the page.
  EXPECT_EQ(get("/vorn/remove.html", {{"Host", "h"}}).status, reply::unauthorized);

  const reply allowed =
      get("/vorn/remove.html?id=1", {basic_auth(), {"Host", "h"}, {"Referer", "http://h/x"}});
  EXPECT_EQ(allowed.status, reply::ok);
  EXPECT_EQ(action->calls, 1);
  // Pages that only show data need no origin.
  EXPECT_EQ(get("/vorn/status.xml").status, reply::ok);
}

// A POST runs the page if it is same-origin, carries a URL-encoded form and the page takes forms.
// Each variant below breaks one of these and has its own status.
TEST_F(request_handler_test, forms_by_post) {
  auto save = test_page::text("saved", true, true);
  handler.add_resource("/vorn/save.html", save);
  const std::vector<header> same_origin = {basic_auth(), {"Sec-Fetch-Site", "same-origin"}};

  request req = make_request("/vorn/save.html?a=q", same_origin, "POST");
  // The charset parameter behind the media type must not stop the form from being recognised.
  req.headers.push_back({"Content-Type", "application/x-www-form-urlencoded; charset=UTF-8"});
  req.content = "a=f&pass=p%26ss+word&dir=../v";
  EXPECT_EQ(answer(req).status, reply::ok);
  // Parameters come sorted by name, with the query's value before the form's when a name occurs in
  // both. In the body %26 becomes "&" and "+" a space, and the ban on ".." does not apply.
  EXPECT_EQ(save->seen(), "a=q;a=f;dir=../v;pass=p&ss word;");

  request cross = req;
  // Index 1 is Sec-Fetch-Site, after the credentials in same_origin.
  cross.headers[1] = {"Sec-Fetch-Site", "cross-site"};
  EXPECT_EQ(answer(cross).status, reply::forbidden);

  request not_form = req;
  not_form.headers.back() = {"Content-Type", "multipart/form-data; boundary=x"};
  EXPECT_EQ(answer(not_form).status, reply::bad_request);

  // Pages that take no form, static files included, refuse POST.
  request to_status = make_request("/vorn/status.xml", same_origin, "POST");
  // Copies the valid form type, so the refusal can only come from the page not taking forms.
  to_status.headers.push_back(req.headers.back());
  EXPECT_EQ(answer(to_status).status, reply::not_implemented);
  EXPECT_EQ(status->calls, 0);
  // One call in all: the cross-site and the multipart request did not reach the page.
  EXPECT_EQ(save->calls, 1);
}

}  // namespace
