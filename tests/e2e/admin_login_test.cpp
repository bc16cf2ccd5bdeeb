// The logins of the running server's administration site: browsers behind one address.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "http/http_tools.h"
#include "support/test_client.h"
#include "daemon_fixture.h"

namespace {

using namespace e2e;
using http_test::test_client;

const int kPerAddress = 8;  // the server's cap on the connections of one address

std::string status_line(const std::string& reply) { return reply.substr(0, reply.find("\r\n")); }

std::string status_request(const std::string& password) {
  return "GET /vorn/status.xml HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: Keep-Alive\r\n"
         "Authorization: Basic " +
         http_tools::base64_encode("admin:" + password) + "\r\n\r\n";
}

using admin_login_test = daemon_fixture;

// Two browsers behind one address hold more kept-alive connections than one address may:
// the one past the cap is answered, and an idle one gives way to it.
TEST_F(admin_login_test, a_connection_past_an_address_full_of_logged_in_ones_is_answered) {
  ASSERT_NO_FATAL_FAILURE(start());
  std::vector<std::unique_ptr<test_client>> held;
  for (int i = 0; i < kPerAddress; ++i) {
    held.push_back(std::make_unique<test_client>(web_port()));
    ASSERT_TRUE(held.back()->send(status_request(kWebPassword)));
    ASSERT_EQ(status_line(held.back()->read_reply()), "HTTP/1.1 200 OK") << i;
  }
  test_client ninth(web_port());
  ASSERT_TRUE(ninth.send(status_request(kWebPassword)));
  EXPECT_EQ(status_line(ninth.read_reply()), "HTTP/1.1 200 OK");
  EXPECT_TRUE(held.front()->wait_closed());
}

}  // namespace
