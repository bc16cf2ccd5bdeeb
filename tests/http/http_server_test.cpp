/*
 * Tests the HTTP server over real loopback sockets: how it reads requests, keeps connections
 * alive, times them out, makes room at its caps, and behaves when descriptors run out or it is
 * stopped. The fixture's start() gives a server with the pages a, b, c and save; the tests talk to
 * it through test_client and judge replies, closes and log lines. The two tests that use up the
 * descriptors run in a child process and report through a channel. The two stress tests at the end
 * stop the server while client threads are still at work.
 */
#include "http/http_server.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/select.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/lexical_cast/bad_lexical_cast.hpp>
#include <gtest/gtest.h>

#include "support/child_process.h"
#include "support/handler_fixture.h"
#include "support/log_capture.h"
#include "support/temp_folder.h"
#include "support/test_client.h"

namespace {

namespace fs = std::filesystem;
using namespace http_test;
using namespace std::chrono_literals;

const std::string kKeepAlive = "Connection: Keep-Alive\r\n";
// Answered 401, after which the connection stays open without having logged in.
const std::string kUnauthorisedKeepAlive = "GET /a HTTP/1.1\r\nConnection: Keep-Alive\r\n\r\n";
const std::string kForm = "Content-Type: application/x-www-form-urlencoded\r\n";

std::string status_line(const std::string& reply) { return reply.substr(0, reply.find("\r\n")); }
std::string body_of(const std::string& reply) {
  const std::size_t at = reply.find("\r\n\r\n");
  return at == std::string::npos ? std::string() : reply.substr(at + 4);
}

// The sockets this process holds open.
int open_sockets() {
  int count = 0;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    // Links to sockets read like socket:[123]. The error code keeps a link that cannot be read
    // from throwing; its empty path is then not counted.
    if (fs::read_symlink(entry.path(), ec).string().rfind("socket:", 0) == 0) ++count;
  }
  return count;
}

class http_server_test : public ::testing::Test {
 protected:
  // With a realm, so that "Connection: Keep-Alive" is heard.
  void start(const connection_limits& limits = connection_limits()) {
    // Port 0 lets the kernel pick a free port, read back with port(). Pages and limits are set
    // before start(), so no request can meet a server that is half set up.
    server =
        std::make_unique<http_server>("127.0.0.1", "0", kRealm, kUser, kPassword, folder.path());
    for (const char* name : {"a", "b", "c"}) {
      pages.push_back(test_page::text(name));
      server->add_resource(std::string("/") + name, pages.back());
    }
    save = test_page::text("saved", true, true);
    server->add_resource("/save", save);
    server->set_limits(limits);
    server->start();
    ASSERT_NE(server->port(), 0);
  }
  void TearDown() override {
    if (server) server->stop();
  }

  temp_folder folder;
  std::unique_ptr<http_server> server;
  std::vector<std::shared_ptr<test_page>> pages;
  std::shared_ptr<test_page> save;
};

TEST_F(http_server_test, a_request_sent_one_byte_per_segment_is_answered_once_complete) {
  start();
  test_client client(server->port());
  const std::string req = get_request("/a", kKeepAlive);
  // Each byte is a send of its own, so the blank line that ends the head can come in pieces too
  // and must be recognised across reads.
  for (char c : req) ASSERT_TRUE(client.send(std::string(1, c)));
  const std::string reply = client.read_reply();
  EXPECT_EQ(status_line(reply), "HTTP/1.1 200 OK");
  EXPECT_EQ(body_of(reply), "a");
  EXPECT_NE(reply.find("\r\nCache-Control: no-store\r\n"), std::string::npos);
}

TEST_F(http_server_test,
       keep_alive_keeps_the_socket_and_a_second_request_in_the_segment_is_lost) {
  start();
  test_client client(server->port());
  // Both requests go in one send, so the second can already be in the buffer when the first is
  // answered. The replies that follow are c and a, which shows that /b is dropped and not answered
  // late.
  ASSERT_TRUE(client.send(get_request("/a", kKeepAlive) + get_request("/b", kKeepAlive)));
  EXPECT_EQ(body_of(client.read_reply()), "a");
  ASSERT_TRUE(client.send(get_request("/c", kKeepAlive)));
  EXPECT_EQ(body_of(client.read_reply()), "c");
  ASSERT_TRUE(client.send(get_request("/a")));  // no keep-alive: closed after this one
  EXPECT_EQ(body_of(client.read_reply()), "a");
  EXPECT_TRUE(client.wait_closed());
  EXPECT_EQ(pages[1]->calls, 0);
}

TEST_F(http_server_test, a_bad_request_gets_400_and_the_socket_closes) {
  start();
  // A header without a space after its colon, a zero byte in the path (hence the explicit length),
  // and a head that grows past the cap without ending. The last one is refused for its size, since
  // its blank line never comes.
  for (const std::string& bad :
       {std::string("GET /a HTTP/1.1\r\nConnection: Keep-Alive\r\nX:y\r\n\r\n"),
        std::string("GET /a\0 HTTP/1.1\r\n\r\n", 21),
        "GET /a HTTP/1.1\r\nX: " + std::string(16400, 'y')}) {
    test_client client(server->port());
    ASSERT_TRUE(client.send(bad));
    const std::string reply = client.read_reply();
    EXPECT_EQ(status_line(reply), "HTTP/1.1 400 Bad Request");
    EXPECT_NE(reply.find("\r\nCache-Control: no-store\r\n"), std::string::npos);
    EXPECT_TRUE(client.wait_closed());
  }
  // A long head below the cap is served.
  test_client client(server->port());
  ASSERT_TRUE(client.send(get_request("/a", "X: " + std::string(16000, 'y') + "\r\n")));
  EXPECT_EQ(body_of(client.read_reply()), "a");
}

TEST_F(http_server_test, a_client_that_closes_mid_request_leaves_quietly) {
  // Set up before start(), so the empty log at the end covers start-up as well as the broken-off
  // request.
  log_capture log;
  start();
  {
    test_client client(server->port());
    ASSERT_TRUE(client.send("GET /a HT"));
  }
  test_client next(server->port());
  ASSERT_TRUE(next.send(get_request("/b")));
  EXPECT_EQ(body_of(next.read_reply()), "b");
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(http_server_test, a_trickling_client_is_closed_at_the_request_time_out) {
  connection_limits limits;
  // Both limits are short, because the first client never logs in and the idle one below does.
  limits.request_timeout = 300ms;
  limits.login_timeout = 300ms;
  start(limits);
  test_client client(server->port());
  ASSERT_TRUE(client.send("GET /a HTTP/1.1\r\nX: "));
  // One byte every 50 ms would keep a per-read time-out alive for ever.
  bool closed = false;
  // Up to 400 rounds of 50 ms, 20 s in all, against a limit of 300 ms. Anything readable counts as
  // the close, since no reply is due to half a head; received() below confirms that none came.
  for (int i = 0; i < 400 && !closed; ++i) {
    closed = client.readable(50ms) || !client.send("y");
  }
  EXPECT_TRUE(closed);
  EXPECT_TRUE(client.wait_closed());
  EXPECT_EQ(client.received(), "");

  // An idle keep-alive connection ends the same way.
  test_client idle(server->port());
  ASSERT_TRUE(idle.send(get_request("/a", kKeepAlive)));
  EXPECT_EQ(body_of(idle.read_reply()), "a");
  EXPECT_TRUE(idle.wait_closed());
}

// Until a request carried the credentials a connection gets the login time-out, after that
// the longer request time-out.
TEST_F(http_server_test, a_connection_that_has_not_logged_in_gets_the_shorter_time_out) {
  connection_limits limits;
  limits.login_timeout = 200ms;
  // So long that it cannot run out during the test: if the logged-in client were closed, the login
  // time-out would be the one to suspect.
  limits.request_timeout = 1h;
  start(limits);
  test_client logged_in(server->port());
  ASSERT_TRUE(logged_in.send(get_request("/a", kKeepAlive)));
  EXPECT_EQ(body_of(logged_in.read_reply()), "a");

  // Opened after the logged-in one went idle, so each of these closes later than that one
  // would with the same time-out.
  test_client silent(server->port());
  test_client trickling(server->port());
  ASSERT_TRUE(trickling.send("GET /a HTTP/1.1\r\n"));
  test_client refused(server->port());
  ASSERT_TRUE(refused.send(kUnauthorisedKeepAlive));
  EXPECT_EQ(status_line(refused.read_reply()), "HTTP/1.1 401 Unauthorized");
  // Three ways of not being logged in: nothing sent, half a head, and a full request answered 401.
  for (test_client* waiting : {&silent, &trickling, &refused}) {
    EXPECT_TRUE(waiting->wait_closed());
  }

  // Nothing to read means that neither data nor a close has come; the request below then shows
  // that the connection still works.
  EXPECT_FALSE(logged_in.readable(0ms));
  ASSERT_TRUE(logged_in.send(get_request("/b", kKeepAlive)));
  EXPECT_EQ(body_of(logged_in.read_reply()), "b");
}

TEST_F(http_server_test, an_address_at_its_cap_closes_its_oldest_connection_not_logged_in) {
  log_capture log;
  connection_limits limits;
  limits.max_per_address = 3;
  // Room for the eight connections this test needs at a time, so that the cap per address is the
  // one that bites.
  limits.max_connections = 10;
  start(limits);
  // Returns after the 401 has been read, so the server has taken the connections in the order they
  // were opened and which is oldest is certain.
  const auto waiting = [this](const char* from) {
    auto client = std::make_unique<test_client>(server->port(), 0, from);
    EXPECT_TRUE(client->send(kUnauthorisedKeepAlive));
    EXPECT_EQ(status_line(client->read_reply()), "HTTP/1.1 401 Unauthorized") << from;
    return client;
  };
  const auto first = waiting("127.0.0.2");
  const auto second = waiting("127.0.0.2");
  const auto third = waiting("127.0.0.2");
  const auto fourth = waiting("127.0.0.2");  // closes the first
  EXPECT_TRUE(first->wait_closed());
  const auto elsewhere = waiting("127.0.0.3");  // another address: nobody makes room
  for (const auto* open : {&second, &third, &fourth, &elsewhere}) {
    EXPECT_FALSE((*open)->readable(0ms));
  }

  // An address full of logged-in connections (two browsers behind one address) gives up
  // its oldest idle one: the newcomer is answered, not reset.
  std::vector<std::unique_ptr<test_client>> admins;
  for (int i = 0; i < 3; ++i) {
    admins.push_back(std::make_unique<test_client>(server->port(), 0, "127.0.0.4"));
    ASSERT_TRUE(admins.back()->send(get_request("/a", kKeepAlive)));
    EXPECT_EQ(body_of(admins.back()->read_reply()), "a");
  }
  // The fourth from this address while its three are idle and logged in, so there is none without
  // a login to close.
  test_client late(server->port(), 0, "127.0.0.4");
  ASSERT_TRUE(late.send(get_request("/c", kKeepAlive)));
  EXPECT_EQ(body_of(late.read_reply()), "c");
  EXPECT_TRUE(admins[0]->wait_closed());
  EXPECT_EQ(admins[0]->received(), "");
  for (std::size_t i = 1; i < admins.size(); ++i) {
    ASSERT_TRUE(admins[i]->send(get_request("/b", kKeepAlive)));
    EXPECT_EQ(body_of(admins[i]->read_reply()), "b");
  }
  // Said once; the next closes within the minute are only counted.
  EXPECT_EQ(log.count_starting_with("[W] connection_manager::start - too many connections; "
                                    "closed one that had not logged in (at most 10, 3 from "
                                    "one address)"),
            1u);
  // The shorter prefix matches other warnings of this function too, so a count of 1 means that
  // closing the idle logged-in connection gave no warning of its own.
  EXPECT_EQ(log.count_starting_with("[W] connection_manager::start - "), 1u);
}

TEST_F(http_server_test, the_server_at_its_cap_closes_its_oldest_connection_not_logged_in) {
  connection_limits limits;
  limits.max_connections = 3;
  start(limits);
  // Each client has an address of its own, so the cap per address plays no part. The admin's
  // connection is the oldest of all but is passed over because it has logged in.
  test_client admin(server->port(), 0, "127.0.0.2");
  ASSERT_TRUE(admin.send(get_request("/a", kKeepAlive)));
  EXPECT_EQ(body_of(admin.read_reply()), "a");
  test_client oldest(server->port(), 0, "127.0.0.3");
  ASSERT_TRUE(oldest.send(kUnauthorisedKeepAlive));
  EXPECT_EQ(status_line(oldest.read_reply()), "HTTP/1.1 401 Unauthorized");
  test_client younger(server->port(), 0, "127.0.0.4");
  ASSERT_TRUE(younger.send(kUnauthorisedKeepAlive));
  EXPECT_EQ(status_line(younger.read_reply()), "HTTP/1.1 401 Unauthorized");

  test_client newcomer(server->port(), 0, "127.0.0.5");
  ASSERT_TRUE(newcomer.send(get_request("/c")));
  EXPECT_EQ(body_of(newcomer.read_reply()), "c");
  EXPECT_TRUE(oldest.wait_closed());
  EXPECT_FALSE(younger.readable(0ms));
  ASSERT_TRUE(admin.send(get_request("/b", kKeepAlive)));
  EXPECT_EQ(body_of(admin.read_reply()), "b");
}

// Sockets held open, some of them from the administrator's own address (a proxy, a NAT):
// more than select() can wait on, and the administrator is still served. The clients' ends
// are moved above the server's descriptors, as if they were in another process.
TEST_F(http_server_test, the_administrator_is_served_past_connections_held_open) {
  // With an FD_SETSIZE of 1024 that is 1124 connections, whose client ends start at 2048, and a
  // limit of at least 2048 + 1124 + 64 = 3236 descriptors.
  const int kHeld = FD_SETSIZE + 100;
  const int kClientsFrom = 2 * FD_SETSIZE;
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = std::max<rlim_t>(limit.rlim_cur, kClientsFrom + kHeld + 64);
  // The soft limit can be raised no further than the hard one, so the test is skipped instead of
  // failing in setrlimit.
  if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < limit.rlim_cur) {
    GTEST_SKIP() << "the descriptor limit is too low for the held connections";
  }
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
  start();
  std::vector<int> held;
  for (int i = 0; i < kHeld; ++i) {
    test_client client(server->port(), 0, i % 2 ? "127.0.0.1" : "127.0.0.2");
    ASSERT_TRUE(client.connected());
    // A third of them leave a request half sent; the others stay silent.
    if (i % 3 == 0) {
      ASSERT_TRUE(client.send("GET /a HTTP/1.1\r\nX: "));
    }
    // The copy takes the lowest free number from kClientsFrom up and keeps the connection open
    // when client goes out of scope at the end of the round. That gives the low number back, so
    // the low range is left to the server's sockets.
    held.push_back(::fcntl(client.fd(), F_DUPFD_CLOEXEC, kClientsFrom));
    ASSERT_GE(held.back(), kClientsFrom);
  }
  test_client admin(server->port());
  ASSERT_TRUE(admin.send(get_request("/a")));
  EXPECT_EQ(body_of(admin.read_reply()), "a");
  for (int fd : held) ::close(fd);
}

TEST_F(http_server_test, a_reader_that_stalls_is_closed_at_the_write_time_out) {
  log_capture log;
  connection_limits limits;
  limits.write_timeout = 300ms;
  // 12 MiB is meant to be more than the socket buffers take, so the server is left with data it
  // cannot write while the client does not read.
  const std::size_t size = 12 * 1024 * 1024;
  server = std::make_unique<http_server>("127.0.0.1", "0", "", "", "", fs::path());
  server->add_resource("/big", test_page::text(std::string(size, 'z')));
  server->set_limits(limits);
  server->start();

  test_client client(server->port(), 4096);
  ASSERT_TRUE(client.send(get_request("/big")));
  // Waits for the time-out before reading, as reading would let the write go on.
  EXPECT_TRUE(
      log.wait_for("[D] connection::handle_timeout - closing a connection that stalled", kWait));
  EXPECT_TRUE(client.wait_closed(30s));
  EXPECT_LT(client.received().size(), size);
}

TEST_F(http_server_test, stop_closes_idle_and_half_sent_connections) {
  start();
  // Three states stop() has to deal with: idle after a reply, part-way through a head, and
  // connected without a byte sent.
  test_client kept(server->port());
  ASSERT_TRUE(kept.send(get_request("/a", kKeepAlive)));
  EXPECT_EQ(body_of(kept.read_reply()), "a");
  test_client half(server->port());
  ASSERT_TRUE(half.send("GET /b HTTP/1.1\r\n"));
  test_client silent(server->port());
  ASSERT_TRUE(silent.connected());

  server->stop();
  EXPECT_TRUE(kept.wait_closed());
  EXPECT_TRUE(half.wait_closed());
  EXPECT_TRUE(silent.wait_closed());
  server->stop();  // a second stop does nothing
  test_client refused(server->port());
  EXPECT_FALSE(refused.connected());
}

TEST_F(http_server_test, a_form_by_post_reaches_its_page_across_segments) {
  start();
  // The first send ends after "pass=", five characters, and substr(5) is the rest, so the body is
  // split between a name and its value.
  const std::string body = "pass=a%26b&dir=../vod";
  test_client client(server->port());
  ASSERT_TRUE(
      client.send("POST /save?x=1 HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: http://127.0.0.1\r\n" +
                  kForm + "Authorization: Basic " + credentials() +
                  "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\npass="));
  ASSERT_TRUE(client.send(body.substr(5)));
  const std::string reply = client.read_reply();
  EXPECT_EQ(status_line(reply), "HTTP/1.1 200 OK");
  // Query and form fields reach the page together, in order of name, with %26 decoded to &.
  EXPECT_EQ(save->seen(), "dir=../vod;pass=a&b;x=1;");

  // A body at the cap takes more than one read of the connection's 8 KiB buffer.
  const std::string full = "pass=" + std::string(16384 - 5, 'p');
  test_client large(server->port());
  ASSERT_TRUE(large.send(
      "POST /save HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: http://127.0.0.1\r\n" + kForm +
      "Authorization: Basic " + credentials() + "\r\nContent-Length: 16384\r\n\r\n" + full));
  EXPECT_EQ(status_line(large.read_reply()), "HTTP/1.1 200 OK");
  EXPECT_EQ(save->seen(), full + ";");

  // No length, one byte above the cap, a negative length, and a length together with chunked
  // coding. None has credentials, yet the answer is 400 and not 401, so these faults are found
  // before the login is checked.
  const std::vector<std::string> bad_heads = {
      "POST /save HTTP/1.1\r\n" + kForm + "\r\n",
      "POST /save HTTP/1.1\r\nContent-Length: 16385\r\n\r\n",
      "POST /save HTTP/1.1\r\nContent-Length: -1\r\n\r\n",
      "POST /save HTTP/1.1\r\nContent-Length: 1\r\nTransfer-Encoding: chunked\r\n\r\n"};
  for (const std::string& head : bad_heads) {
    test_client refused(server->port());
    ASSERT_TRUE(refused.send(head));
    EXPECT_EQ(status_line(refused.read_reply()), "HTTP/1.1 400 Bad Request") << head;
    EXPECT_TRUE(refused.wait_closed());
  }
  EXPECT_EQ(save->calls, 2);
}

TEST(http_server_setup, a_port_in_use_leaves_no_listening_socket) {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor taken(
      io, {boost::asio::ip::make_address_v4("127.0.0.1"), 0});  // listening
  // Counted after taken is open and before the server is made, so a higher count later would point
  // to a socket the server left open.
  const int before = open_sockets();
  log_capture log;
  // A failed bind does not throw; it shows as a log line and a port of 0.
  http_server server("127.0.0.1", std::to_string(taken.local_endpoint().port()), "", "", "",
                     fs::path());
  EXPECT_EQ(log.count_starting_with("[E] http_server::http_server - acceptor.bind error; "), 1u);
  EXPECT_EQ(server.port(), 0);
  EXPECT_EQ(open_sockets(), before);
  server.start();  // the thread finds no work and ends
  server.stop();
}

TEST(http_server_setup, address_and_port_texts_are_strict) {
  // A bad address and a bad port throw different types, so the tests tell which text was refused.
  // 127.1 is a short form that some parsers accept as 127.0.0.1.
  const auto make = [](const std::string& address, const std::string& port) {
    http_server server(address, port, "", "", "", fs::path());
  };
  EXPECT_THROW(make("localhost", "0"), boost::system::system_error);
  EXPECT_THROW(make("::1", "0"), boost::system::system_error);
  EXPECT_THROW(make("127.1", "0"), boost::system::system_error);
  for (const char* port : {"65536", "-1", " 80", "80 ", "", "http"}) {
    EXPECT_THROW(make("127.0.0.1", port), boost::bad_lexical_cast) << port;
  }
  EXPECT_NO_THROW(make("127.0.0.1", "0"));
}

TEST(http_server_setup, stop_before_start_returns_at_once) {
  http_server server("127.0.0.1", "0", "", "", "", fs::path());
  // The port is known before start(), since the constructor has already bound the socket.
  EXPECT_NE(server.port(), 0);
  server.stop();
}

// In a child, so the lowered descriptor limit stays there.
TEST(http_server_setup, accepting_resumes_after_descriptors_run_out) {
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizer runtime opens files of its own to check a pointer's memory; with every
  // descriptor taken it reports a false error and ends the process.
  GTEST_SKIP() << "descriptor exhaustion starves the sanitizer runtime";
#endif
  // The child's exit code names the step that failed, 2 to 5, and its output goes back through
  // channel; 0 comes with the line compared at the end.
  const child_result result = run_in_child([](int channel) {
    const auto say = [channel](const std::string& text) {
      return ::write(channel, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    };
    log_capture log;
    http_server server("127.0.0.1", "0", "", "", "", fs::path());
    server.add_resource("/a", test_page::text("a"));
    server.start();
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = 256;
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) return say("setrlimit failed") ? 2 : 2;
    std::vector<int> filler;
    // Copies channel until dup fails, which leaves the process without a free descriptor.
    for (int fd; (fd = ::dup(channel)) >= 0;) filler.push_back(fd);
    ::close(filler.back());  // room for the client's socket only
    filler.pop_back();

    // The kernel completes the connection from the listen queue, so the client connects although
    // the server has no descriptor left to accept it with.
    test_client client(server.port());
    if (!client.connected()) return say("no client socket") ? 3 : 3;
    if (!log.wait_until(
            [](const std::vector<std::string>& lines) {
              for (const auto& line : lines) {
                if (line.rfind("[W] http_server::handle_accept - accept error; ", 0) == 0) {
                  return true;
                }
              }
              return false;
            },
            kWait)) {
      return say("no accept error") ? 4 : 4;
    }
    // Gives the server descriptors again, so that the waiting connection can be accepted and
    // answered. channel itself is not in filler and stays open for the result.
    for (int fd : filler) ::close(fd);
    if (!client.send(get_request("/a"))) return say("send failed") ? 5 : 5;
    const std::string reply = client.read_reply();
    server.stop();
    // One line for the whole run of failed accepts.
    say(status_line(reply) + "|" + body_of(reply) + "|" +
        std::to_string(log.count_starting_with("[W] http_server::handle_accept - ")));
    return 0;
  });
  EXPECT_TRUE(exited_with(result, 0)) << result.output;
  EXPECT_EQ(result.output, "HTTP/1.1 200 OK|a|1");
}

// In a child, so the raised descriptor limit and the fillers stay there.
TEST(http_server_setup, a_socket_beyond_what_select_can_wait_on_is_closed_at_once) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "descriptor exhaustion starves the sanitizer runtime";
#endif
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  // Checked in the parent, because a skip inside the child would not mark this test as skipped.
  if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < FD_SETSIZE + 64) {
    GTEST_SKIP() << "the descriptor limit cannot be raised above FD_SETSIZE";
  }
  const child_result result = run_in_child([](int channel) {
    const auto say = [channel](const std::string& text) {
      return ::write(channel, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    };
    rlimit raised{};
    getrlimit(RLIMIT_NOFILE, &raised);
    raised.rlim_cur = FD_SETSIZE + 64;
    if (setrlimit(RLIMIT_NOFILE, &raised) != 0) return say("setrlimit failed") ? 2 : 2;
    log_capture log;
    http_server server("127.0.0.1", "0", "", "", "", fs::path());
    server.add_resource("/a", test_page::text("a"));
    server.start();
    std::vector<int> filler;  // every descriptor below FD_SETSIZE
    // dup returns the lowest free number, so reaching FD_SETSIZE proves that the numbers below are
    // taken. That last copy stays open and is not in filler.
    for (int fd; (fd = ::dup(channel)) >= 0 && fd < FD_SETSIZE;) {
      filler.push_back(fd);
    }

    std::string outcome;
    // Two refused connections, so that the single log line counted at the end shows the second was
    // not logged again.
    for (int i = 0; i < 2; ++i) {
      test_client beyond(server.port());
      if (!beyond.send(get_request("/a"))) return say("send failed") ? 3 : 3;
      // A close without a reply adds "1|": the true from wait_closed, then nothing received.
      outcome += std::to_string(beyond.wait_closed()) + beyond.received() + "|";
    }
    for (int i = 0; i < 4; ++i) {  // room for both ends of the next connection
      ::close(filler.back());
      filler.pop_back();
    }
    test_client below(server.port());
    if (!below.send(get_request("/a"))) return say("send failed") ? 4 : 4;
    outcome += body_of(below.read_reply()) + "|";
    server.stop();
    // One line for the minute.
    say(outcome + std::to_string(log.count_starting_with(
                      "[W] http_server::handle_accept - a socket beyond what select() can wait "
                      "on (")));
    return 0;
  });
  EXPECT_TRUE(exited_with(result, 0)) << result.output;
  EXPECT_EQ(result.output, "1|1|a|1");
}

// Clients on several threads while the server is stopped under them.
TEST_F(http_server_test, stress_stop_while_clients_are_busy) {
  start();
  constexpr int kEnough = 100;  // then stop while the clients go on
  std::atomic<int> replies{0};
  std::mutex mutex;
  std::condition_variable enough;
  std::vector<std::thread> clients;
  for (int t = 0; t < 4; ++t) {
    // t is copied, as the loop changes it while the threads run. A client returns at the first
    // failed step, which is how the threads end once the server is stopped.
    clients.emplace_back([&, t] {
      for (int round = 0; round < 200; ++round) {
        test_client client(server->port());
        if (!client.connected()) return;
        for (int i = 0; i < 5; ++i) {
          const std::string path = (t + i) % 2 ? "/a" : "/b";
          if (!client.send(get_request(path, i < 4 ? kKeepAlive : ""))) return;
          const std::string reply = client.read_reply();
          if (reply.empty()) return;
          // The counter reaches kEnough once, so a single thread notifies.
          if (++replies == kEnough) {
            std::lock_guard<std::mutex> hold(mutex);  // the waiter is waiting or sees it
            enough.notify_all();
          }
        }
      }
    });
  }
  {
    std::unique_lock<std::mutex> hold(mutex);
    enough.wait_for(hold, 6 * kWait, [&] { return replies >= kEnough; });
  }
  server->stop();
  for (auto& c : clients) c.join();
  EXPECT_GT(replies.load(), 0);
}

// Logged-in clients on several threads while others hold connections open beyond small
// caps, so that connections are closed for room all the time; then the server is stopped
// under them.
TEST_F(http_server_test, stress_caps_while_clients_are_busy_and_the_server_stops) {
  connection_limits limits;
  // Four addresses, each with one busy client and up to four silent ones, want 20 connections:
  // more than the 6 in all, and 5 where an address may have 3.
  limits.max_connections = 6;
  limits.max_per_address = 3;
  start(limits);
  constexpr int kEnough = 100;
  std::atomic<int> replies{0};
  std::atomic<bool> stopping{false};
  std::mutex mutex;
  std::condition_variable enough;
  std::vector<std::thread> clients;
  const char* sources[] = {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"};
  for (int t = 0; t < 4; ++t) {
    clients.emplace_back([&, t] {  // logged in, a few requests a connection
      while (!stopping) {
        test_client client(server->port(), 0, sources[t]);
        // The loop also ends when a send fails; the outer loop then opens a new connection.
        for (int i = 0; i < 3 && client.send(get_request("/a", kKeepAlive)); ++i) {
          if (client.read_reply(1s).empty()) break;  // closed for room before it logged in
          if (++replies == kEnough) {
            std::lock_guard<std::mutex> hold(mutex);
            enough.notify_all();
          }
        }
      }
    });
    clients.emplace_back([&, t] {  // held open without a word, then dropped
      while (!stopping) {
        std::vector<std::unique_ptr<test_client>> held;
        for (int i = 0; i < 4; ++i) {
          held.push_back(std::make_unique<test_client>(server->port(), 0, sources[t]));
        }
      }
    });
  }
  {
    std::unique_lock<std::mutex> hold(mutex);
    enough.wait_for(hold, 6 * kWait, [&] { return replies >= kEnough; });
  }
  server->stop();
  // Set after stop(), so the clients are still connecting and sending while the server stops.
  stopping = true;
  for (auto& c : clients) c.join();
  // Stricter than the stress test before: the count must have been reached in spite of the closes
  // made for room.
  EXPECT_GE(replies.load(), kEnough);
}

}  // namespace
