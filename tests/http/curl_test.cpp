// The server as a real client sees it: curl against a server on a loopback port.
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "http/http_server.h"
#include "support/handler_fixture.h"
#include "support/run_command.h"
#include "support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using namespace http_test;

// curl's output: headers, body, then the status code on the last line.
using curl_result = tool_result;

bool curl_available() { return tool_available("curl"); }

// Each test gets a fresh folder and a server on a port the kernel picks. When curl is missing,
// SetUp returns before the server exists, which is why TearDown checks the pointer.
class curl_test : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!curl_available()) GTEST_SKIP() << "curl is not installed; install it to run these tests";
    // Lies beside html, the folder /style.css is served from, so a request that got out of html
    // would find it.
    write_text(folder.path() / "secret.txt", "top-secret");
    server =
        std::make_unique<http_server>("127.0.0.1", "0", kRealm, kUser, kPassword, folder.path());
    write_text(folder.path() / "html" / "style.css", "body{}");
    status = test_page::text("<status/>");
    remove = test_page::text("removed", true, true);
    server->add_resource("/vorn/status.xml", status);
    server->add_resource("/vorn/remove.html", remove);
    server->start();
    base = "http://127.0.0.1:" + std::to_string(server->port());
  }
  void TearDown() override {
    if (server) server->stop();
  }

  // Runs curl with the arguments (shell words) and the URL path; the arguments are the
  // test's own, never outside input.
  curl_result curl(const std::string& arguments, const std::string& path) {
    // The order of the output matters: -D - puts the headers on standard output, and -w adds a
    // newline and the status code after the body, where code_of looks. -g keeps curl from
    // expanding brackets in the URL, and --noproxy keeps a proxy set in the environment out of the
    // way.
    return run_command("curl -s -g --noproxy '*' --max-time 20 -D - -w '\\n%{http_code}' " +
                       arguments + " '" + base + path + "'");
  }
  // Without a newline rfind gives npos, and npos + 1 is 0, so the whole output comes back.
  static std::string code_of(const curl_result& r) {
    return r.output.substr(r.output.rfind('\n') + 1);
  }

  temp_folder folder;
  std::unique_ptr<http_server> server;
  std::shared_ptr<test_page> status;
  std::shared_ptr<test_page> remove;
  std::string base;
};

const std::string kLogin = "-u admin:secret";

TEST_F(curl_test, credentials_are_demanded) {
  const curl_result anonymous = curl("", "/vorn/status.xml");
  EXPECT_EQ(anonymous.exit_code, 0) << anonymous.output;
  EXPECT_EQ(code_of(anonymous), "401");
  EXPECT_NE(anonymous.output.find("WWW-Authenticate: Basic realm=\"Vorn\""), std::string::npos);
  EXPECT_EQ(code_of(curl("-u admin:wrong", "/vorn/status.xml")), "401");

  const curl_result logged_in = curl(kLogin, "/vorn/status.xml");
  EXPECT_EQ(code_of(logged_in), "200");
  EXPECT_NE(logged_in.output.find("<status/>"), std::string::npos);
  EXPECT_NE(logged_in.output.find("Cache-Control: no-store"), std::string::npos);
  EXPECT_EQ(code_of(curl(kLogin, "/style.css")), "200");
}

TEST_F(curl_test, traversal_attempts_reach_nothing_outside_the_folder) {
  // Begins with a slash, so "/" + absolute starts with two; substr(1) drops it where %2F takes its
  // place.
  const std::string absolute = (folder.path() / "secret.txt").string();
  const std::vector<std::pair<std::string, std::string>> attempts = {
      {"/../secret.txt", "400"},     {"/vorn/../../secret.txt", "400"},
      {"/%2e%2e/secret.txt", "500"}, {"/%2E%2E%2Fsecret.txt", "500"},
      {"/" + absolute, "500"},       {"/%2F" + absolute.substr(1), "500"},
      {"/style.css%00.png", "400"},
  };
  for (const auto& attempt : attempts) {
    // Without --path-as-is curl would resolve the plain .. segments itself and the server would
    // not see them.
    const curl_result r = curl("--path-as-is " + kLogin, attempt.first);
    EXPECT_EQ(code_of(r), attempt.second) << attempt.first << "\n" << r.output;
    EXPECT_EQ(r.output.find("top-secret"), std::string::npos) << attempt.first;
  }
}

TEST_F(curl_test, state_changes_need_the_same_origin) {
  const std::string own = "'" + base + "/vorn/clients.html'";
  // Extra curl arguments and the status expected. A Sec-Fetch-Site of cross-site is refused even
  // beside a matching Origin; --data turns the request into a POST, which follows the same rule.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "403"},
      {"-H 'Origin: http://evil.example'", "403"},
      {"-H 'Referer: http://evil.example/'", "403"},
      {"-H 'Sec-Fetch-Site: cross-site' -H 'Origin: " + base + "'", "403"},
      {"-H 'Origin: " + base + "'", "200"},
      {"-e " + own, "200"},
      {"-H 'Sec-Fetch-Site: same-origin'", "200"},
      {"--data 'id=1' -H 'Origin: http://evil.example'", "403"},
      {"--data 'id=1' -H 'Origin: " + base + "'", "200"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(code_of(curl(kLogin + " " + c.first, "/vorn/remove.html?id=1")), c.second)
        << c.first;
  }
  // Four of the nine cases expect 200, so the five refused ones did not run the page.
  EXPECT_EQ(remove->calls, 4);
  // Without credentials the origin does not matter: 401 first.
  EXPECT_EQ(code_of(curl("-H 'Origin: " + base + "'", "/vorn/remove.html")), "401");
  // Pages that take no form refuse POST.
  EXPECT_EQ(code_of(curl(kLogin + " --data 'a=1' -H 'Origin: " + base + "'", "/vorn/status.xml")),
            "501");
}

}  // namespace
