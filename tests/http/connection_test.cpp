#include "http/connection.h"

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "http/login_guard.h"
#include "http/request_handler.h"
#include "support/connection_driver.h"
#include "support/fake_clock.h"
#include "support/handler_fixture.h"
#include "support/test_client.h"

namespace {

using namespace http_test;

const std::string kFramingHeaders =
    "\r\nX-Frame-Options: SAMEORIGIN\r\nContent-Security-Policy: frame-ancestors 'self'\r\n";

class connection_test : public ::testing::Test {
 protected:
  connection_test() {
    handler.add_resource("/page", test_page::text("page"));
    handler.add_resource("/action", test_page::text("done", true));
  }

  request_handler handler{kRealm, kUser, kPassword, {}};
  connection_driver driver{handler};
};

// Whatever made the reply (a page, the handler's refusals, the connection's own 400), it
// forbids framing by other sites, and the connection is gone once it closed.
TEST_F(connection_test, every_reply_forbids_framing_and_a_closed_connection_is_freed) {
  const std::string too_long = "GET /page HTTP/1.1\r\nX: " + std::string(16400, 'x');
  struct {
    const char* what;
    std::string sent;
    const char* status;
  } const cases[] = {
      {"page", get_request("/page"), "HTTP/1.1 200 OK"},
      {"kept alive, then closed by the client",
       get_request("/page", "Connection: Keep-Alive\r\n"), "HTTP/1.1 200 OK"},
      {"no login", "GET /page HTTP/1.1\r\n\r\n", "HTTP/1.1 401 Unauthorized"},
      {"cross-site action", get_request("/action"), "HTTP/1.1 403 Forbidden"},
      {"no such page", get_request("/none"), "HTTP/1.1 500 Internal Server Error"},
      {"bad path", "GET none HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"bad request", "GET /page HTTP/1.1\r\nX:y\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"head too long", too_long, "HTTP/1.1 400 Bad Request"},
      {"post not taken",
       "POST /page HTTP/1.1\r\nAuthorization: Basic " + credentials() +
           "\r\nContent-Length: 1\r\n\r\nx",
       "HTTP/1.1 501 Not Implemented"},
  };
  for (const auto& c : cases) {
    const std::string reply = driver.exchange(c.sent);
    EXPECT_EQ(reply.substr(0, reply.find("\r\n")), c.status) << c.what;
    EXPECT_NE(reply.find(kFramingHeaders), std::string::npos) << c.what << ":\n" << reply;
    EXPECT_TRUE(driver.last().expired()) << c.what;
    EXPECT_EQ(driver.open_connections(), 0u) << c.what;
  }
}

// A client that leaves before a whole request arrived gets no reply, and its connection, with
// the head it had taken, is freed.
TEST_F(connection_test, a_client_that_leaves_mid_request_frees_its_connection) {
  for (const std::string& sent : {std::string(), std::string("GET /page HTTP/1.1\r\nX: "),
                                  "GET /page HTTP/1.1\r\nX: " + std::string(16000, 'x'),
                                  std::string("POST /page HTTP/1.1\r\nContent-Length: 9\r\n"
                                              "Authorization: Basic ") +
                                      credentials() + "\r\n\r\npart"}) {
    EXPECT_EQ(driver.exchange(sent), "") << sent.substr(0, 40);
    EXPECT_TRUE(driver.last().expired()) << sent.substr(0, 40);
    EXPECT_EQ(driver.open_connections(), 0u);
  }
}

// A login the guard holds back is checked once its turn comes, on the connection's timer;
// one whose turn is too far off is answered 429 with Retry-After and not checked at all,
// right password or not. A request without credentials is no guess and is not held.
TEST(connection_logins, held_logins_wait_their_turn_and_far_ones_are_refused) {
  using namespace std::chrono_literals;
  fake_clock clock;  // the guard's time stands still: each turn is exact
  request_handler handler{kRealm, kUser, kPassword, {}};
  handler.add_resource("/page", test_page::text("page"));
  login_limits logins;
  logins.free_failures = 1;
  logins.first_delay = 300ms;
  logins.longest_wait = 400ms;
  connection_driver driver(handler, connection_limits(), logins);
  const std::string wrong = "GET /page HTTP/1.1\r\nAuthorization: Basic " +
                            http_tools::base64_encode("admin:x") + "\r\n\r\n";
  const auto status = [](const std::string& reply) {
    return reply.substr(0, reply.find("\r\n"));
  };

  EXPECT_EQ(status(driver.exchange(wrong)), "HTTP/1.1 401 Unauthorized");
  const auto begun = std::chrono::steady_clock::now();
  EXPECT_EQ(status(driver.exchange(wrong)), "HTTP/1.1 401 Unauthorized");
  EXPECT_GE(std::chrono::steady_clock::now() - begun, 300ms);
  for (const std::string& login : {wrong, get_request("/page")}) {
    const std::string refused = driver.exchange(login);
    EXPECT_EQ(status(refused), "HTTP/1.1 429 Too Many Requests");
    EXPECT_NE(refused.find("\r\nRetry-After: 1\r\n"), std::string::npos) << refused;
  }
  EXPECT_EQ(status(driver.exchange("GET /page HTTP/1.1\r\n\r\n")), "HTTP/1.1 401 Unauthorized");
}

}  // namespace
