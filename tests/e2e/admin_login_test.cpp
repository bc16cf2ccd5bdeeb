// The logins of the running server's administration site: password guessing, browsers
// behind one address, the sample password.
#include <poll.h>

#include <chrono>
#include <cstddef>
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

std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t found = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++found;
  }
  return found;
}

// Wrong passwords from 127.0.0.1 on kept-alive connections, each sent again as soon as its
// 401 came, as fast as the server answers.
class guesser {
 public:
  guesser(uint16_t port, int connections) {
    for (int i = 0; i < connections; ++i) {
      m_clients.push_back(std::make_unique<test_client>(port));
      EXPECT_TRUE(m_clients.back()->send(status_request("0000")));
    }
  }

  // Collects the answers that come within `within`.
  void run_for(std::chrono::milliseconds within) {
    const auto end = std::chrono::steady_clock::now() + within;
    for (auto now = std::chrono::steady_clock::now(); now < end;
         now = std::chrono::steady_clock::now()) {
      std::vector<pollfd> waiting;
      std::vector<std::unique_ptr<test_client>*> whose;
      for (auto& c : m_clients) {
        if (!c) continue;
        waiting.push_back({c->fd(), POLLIN, 0});
        whose.push_back(&c);
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - now);
      if (::poll(waiting.data(), waiting.size(), static_cast<int>(left.count()) + 1) <= 0)
        continue;
      for (std::size_t i = 0; i < waiting.size(); ++i) {
        if (waiting[i].revents != 0) take_answer(*whose[i]);
      }
    }
  }

  int wrong() const { return m_wrong; }
  int refused() const { return m_refused; }

 private:
  void take_answer(std::unique_ptr<test_client>& client) {
    const std::string status = status_line(client->read_reply());
    if (status == "HTTP/1.1 401 Unauthorized") {
      ++m_wrong;
      EXPECT_TRUE(client->send(status_request("0000")));
      return;
    }
    // Refused unchecked, and closed: this connection has had its say.
    EXPECT_EQ(status, "HTTP/1.1 429 Too Many Requests");
    EXPECT_TRUE(client->wait_closed());
    ++m_refused;
    client.reset();
  }

  std::vector<std::unique_ptr<test_client>> m_clients;
  int m_wrong = 0;
  int m_refused = 0;
};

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

// Guessing from one address on eight kept-alive connections: after a few wrong passwords
// each guess waits its turn, longer every time, so that a few are answered in five seconds
// where thousands were; the administrator at another address logs in at once meanwhile,
// and one log line names the guesser.
TEST_F(admin_login_test, guesses_from_one_address_slow_down_and_others_log_in_at_once) {
  ASSERT_NO_FATAL_FAILURE(start());
  guesser guesses(web_port(), kPerAddress);
  guesses.run_for(std::chrono::seconds(2));

  const auto begun = std::chrono::steady_clock::now();
  test_client admin(web_port(), 0, "127.0.0.2");
  ASSERT_TRUE(admin.send(status_request(kWebPassword)));
  EXPECT_EQ(status_line(admin.read_reply()), "HTTP/1.1 200 OK");
  EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(2));

  guesses.run_for(std::chrono::seconds(3));
  // Three slips free, then turns 0.25, 0.75, 1.75 and 3.75 s off, each after the one before
  // as if it had failed; the next is 7.75 s off.
  EXPECT_GE(guesses.wrong(), 3);
  EXPECT_LE(guesses.wrong(), 8);
  EXPECT_TRUE(
      log_shows("[W] login_guard::failed - 3 failed logins from 127.0.0.1 in the last "
                "minute"));
  EXPECT_EQ(occurrences(m_daemon->log_text(), "failed logins from"), 1u);
}

// The sample configuration's password is the fixture's: the start says so, once.
TEST_F(admin_login_test, a_start_with_the_sample_password_says_so) {
  ASSERT_NO_FATAL_FAILURE(start());
  const std::string warning =
      "[W] server_commander::prepare_server - the password of the web pages (WEBSERVER PASS) "
      "is still the sample configuration's";
  EXPECT_TRUE(log_shows(warning));
  EXPECT_EQ(occurrences(m_daemon->log_text(), warning), 1u);
}

}  // namespace
