#include "http/connection_manager.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <gtest/gtest.h>

#include "http/connection.h"
#include "http/login_guard.h"
#include "http/request_handler.h"
#include "support/handler_fixture.h"
#include "support/log_capture.h"
#include "support/test_client.h"

namespace {

using namespace http_test;
namespace ip = boost::asio::ip;

const std::string kKeepAlive = "Connection: Keep-Alive\r\n";

// The client's end of a connection over a local socket pair; the server's end runs on the
// test's own I/O service, which the test turns by hand, so which connection is idle and
// which is part-way through a request is certain when the next one comes.
class local_client {
 public:
  explicit local_client(int fd) : m_fd(fd) { ::fcntl(m_fd, F_SETFL, O_NONBLOCK); }
  ~local_client() { ::close(m_fd); }
  local_client(const local_client&) = delete;
  local_client& operator=(const local_client&) = delete;

  void send(const std::string& bytes) {
    ASSERT_EQ(::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
  }
  // What came since the last call; closed() says whether the server closed after it.
  std::string take() {
    std::string got;
    char chunk[4096];
    ssize_t n;
    while ((n = ::recv(m_fd, chunk, sizeof chunk, 0)) > 0) got.append(chunk, n);
    if (n == 0) m_closed = true;
    return got;
  }
  bool closed() const { return m_closed; }

 private:
  int m_fd;
  bool m_closed = false;
};

class connection_manager_test : public ::testing::Test {
 protected:
  connection_manager_test() { handler.add_resource("/a", test_page::text("a")); }

  void set_caps(std::size_t per_address, std::size_t in_all) {
    limits.max_per_address = per_address;
    limits.max_connections = in_all;
  }
  // A connection from address, handed to the manager as the server does.
  std::unique_ptr<local_client> connect(const char* address) {
    int ends[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    auto c = std::make_shared<connection>(io, manager, handler, limits, guard);
    c->socket().assign(ip::tcp::v4(), ends[0]);
    manager.start(c, ip::make_address(address));
    settle();
    return std::make_unique<local_client>(ends[1]);
  }
  // Runs every handler that can run now.
  void settle() {
    io.restart();
    while (io.poll() > 0) {
    }
  }
  std::unique_ptr<local_client> logged_in(const char* address) {
    auto client = connect(address);
    client->send(get_request("/a", kKeepAlive));
    settle();
    EXPECT_NE(client->take().find("\r\n\r\na"), std::string::npos) << address;
    return client;
  }

  connection_limits limits;
  request_handler handler{kRealm, kUser, kPassword, {}};
  boost::asio::io_context io;
  connection_manager manager{limits};
  login_guard guard;
};

// Logged-in connections at a cap, of one address or of the whole server: a newcomer takes
// the place of the oldest idle one; when none is idle it is answered 503 and closed, never
// closed without a word.
TEST_F(connection_manager_test, a_newcomer_beyond_logged_in_connections_is_answered) {
  struct cap_case {
    const char* name;
    std::size_t per_address;
    std::size_t in_all;
    const char* addresses[3];  // of the two held, then of the newcomer
  };
  const cap_case cases[] = {
      {"one address", 2, 10, {"127.0.0.4", "127.0.0.4", "127.0.0.4"}},
      {"whole server", 10, 2, {"127.0.0.4", "127.0.0.5", "127.0.0.6"}},
  };
  for (const cap_case& c : cases) {
    SCOPED_TRACE(c.name);
    log_capture log;
    set_caps(c.per_address, c.in_all);
    auto oldest = logged_in(c.addresses[0]);
    auto younger = logged_in(c.addresses[1]);
    auto newcomer = connect(c.addresses[2]);
    oldest->take();
    EXPECT_TRUE(oldest->closed());
    newcomer->send(get_request("/a", kKeepAlive));
    settle();
    EXPECT_NE(newcomer->take().find("\r\n\r\na"), std::string::npos);
    EXPECT_FALSE(newcomer->closed());

    // Both part-way through their next request: none is idle.
    younger->send("GET /a HTTP/1.1\r\n");
    newcomer->send("GET /a HTTP/1.1\r\n");
    settle();
    auto refused = connect(c.addresses[2]);
    const std::string answer = refused->take();
    EXPECT_EQ(answer.substr(0, answer.find("\r\n")), "HTTP/1.1 503 Service Unavailable");
    EXPECT_NE(answer.find("\r\nRetry-After: 1\r\n"), std::string::npos) << answer;
    EXPECT_TRUE(refused->closed());
    for (local_client* busy : {younger.get(), newcomer.get()}) {
      busy->send(kKeepAlive + "Authorization: Basic " + credentials() + "\r\n\r\n");
      settle();
      EXPECT_NE(busy->take().find("\r\n\r\na"), std::string::npos);
    }
    EXPECT_EQ(manager.size(), 2u);
    EXPECT_EQ(log.count_starting_with("[I] connection_manager::start - too many connections; "
                                      "closed an idle one that had logged in"),
              1u);
    EXPECT_EQ(log.count_starting_with("[W] connection_manager::start - too many connections, "
                                      "each busy with a request; answered 503"),
              1u);
    manager.stop_all();
    settle();
  }
}

}  // namespace
