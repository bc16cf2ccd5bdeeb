// The administration site of the running server against what hostile clients do: hold
// connections open, frame its pages in their own, name themselves with bytes after a NUL.
#include <sys/resource.h>
#include <sys/select.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "http/http_tools.h"
#include "support/test_client.h"
#include "connection_flood.h"
#include "daemon_fixture.h"

namespace {

using namespace e2e;
using namespace std::chrono_literals;
using http_test::test_client;
using rk_tools::receiver_report;
using rk_tools::receiver_status;

std::string login() {
  return "Authorization: Basic " +
         http_tools::base64_encode(std::string("admin:") + kWebPassword) + "\r\n";
}

std::string status_line(const std::string& reply) { return reply.substr(0, reply.find("\r\n")); }
std::string head_of(const std::string& reply) {
  return reply.substr(0, reply.find("\r\n\r\n") + 2);
}

// The descriptor limit of this process; what it is when a server starts is the server's.
rlim_t descriptor_limit() {
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  return limit.rlim_cur;
}
bool set_descriptor_limit(rlim_t wanted) {
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < wanted) return false;
  limit.rlim_cur = wanted;
  return setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

class admin_site_test : public daemon_fixture {
 protected:
  // One request on a connection of its own; the whole reply, empty when none came.
  std::string exchange(const std::string& request) {
    test_client client(web_port());
    EXPECT_TRUE(client.send(request));
    return client.read_reply();
  }
  std::string get(const std::string& uri, const std::string& headers = "") {
    return exchange("GET " + uri + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(web_port()) +
                    "\r\n" + headers + login() + "\r\n");
  }
  // As the site's own pages send an action.
  std::string act(const std::string& uri) { return get(uri, "Sec-Fetch-Site: same-origin\r\n"); }
};

// 1,200 connections from 40 addresses, the administrator's among them, half silent and half
// trickling, each closed one opened again at once: the administrator still gets his pages at
// once, a download started meanwhile completes, and a stream keeps its rate. The server runs
// with the usual limit of 1024 descriptors.
TEST_F(admin_site_test, held_and_trickling_connections_lock_nobody_out) {
  const rlim_t own = descriptor_limit();
  ASSERT_TRUE(set_descriptor_limit(1024));
  start();
  if (!set_descriptor_limit(std::max<rlim_t>(own, FD_SETSIZE + 1500))) {
    GTEST_SKIP() << "this process may not open the 1,200 connections";
  }

  rk_tools::receiver_settings watching = play_of("demo.ts", "viewer");
  watching.play_ms = 10000;
  background_receiver viewer(watching, udp_port());
  ASSERT_TRUE(viewer.wait_for_media());

  connection_flood flood(web_port(), 1200, 40, 1s);
  ASSERT_TRUE(flood.wait_for_connections(1200, 20s));
  std::this_thread::sleep_for(2s);  // the attack in place for a while

  std::string data;
  const receiver_report download = receive(download_of("random.bin"), udp_port(), &data);
  EXPECT_EQ(download.status, receiver_status::complete) << download.message;
  EXPECT_TRUE(data == m_random) << "received " << data.size() << " bytes";

  std::chrono::milliseconds slowest{0};
  for (int i = 0; i < 5; ++i) {
    if (i > 0) std::this_thread::sleep_for(500ms);  // pages spread over the attack
    const auto begun = std::chrono::steady_clock::now();
    test_client admin(web_port());
    ASSERT_TRUE(
        admin.send("GET /vorn/status.xml HTTP/1.1\r\nHost: 127.0.0.1\r\n" + login() + "\r\n"));
    const std::string reply = admin.read_reply(10s);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - begun);
    slowest = std::max(slowest, took);
    EXPECT_EQ(status_line(reply), "HTTP/1.1 200 OK") << "page " << i;
    EXPECT_LT(took, 2s) << "page " << i;
  }

  const receiver_report stream = viewer.wait_for_end();
  EXPECT_EQ(stream.status, receiver_status::complete) << stream.message;
  const double index_rate = m_demo.transport_stream().size() * 8.0 / kDemoSeconds;
  EXPECT_NEAR(stream.bitrate(), index_rate, index_rate * 0.2);
  std::cout << "slowest page " << slowest.count() << " ms; " << flood.closed_by_server()
            << " connections closed by the server" << std::endl;
}

// A click inside a page framed by another site's page is a request of the site's own: every
// reply, whatever made it, forbids framing by others.
TEST_F(admin_site_test, every_reply_forbids_framing_by_other_sites) {
  ASSERT_NO_FATAL_FAILURE(start());
  m_folder.write("html/notes.txt", "static");
  const std::string host = "Host: 127.0.0.1\r\n";
  struct {
    const char* what;
    std::string reply;
    const char* status;
  } const replies[] = {
      {"page", get("/vorn/status.xml"), "HTTP/1.1 200 OK"},
      {"frame page", get("/"), "HTTP/1.1 200 OK"},
      {"status API", get("/api/status?type=json"), "HTTP/1.1 200 OK"},
      {"static file", get("/notes.txt"), "HTTP/1.1 200 OK"},
      {"redirect", act("/vorn/client_disconnect.htm?id=nobody"), "HTTP/1.1 200 OK"},
      {"login asked", exchange("GET /vorn/status.xml HTTP/1.1\r\n" + host + "\r\n"),
       "HTTP/1.1 401 Unauthorized"},
      {"cross-site action", get("/vorn/clear_events_log.htm"), "HTTP/1.1 403 Forbidden"},
      {"missing", get("/nothing.htm"), "HTTP/1.1 500 Internal Server Error"},
      {"bad path", exchange("GET nothing HTTP/1.1\r\n" + host + "\r\n"),
       "HTTP/1.1 400 Bad Request"},
      {"bad request", exchange("GET / HTTP/1.1\r\nX:y\r\n\r\n"), "HTTP/1.1 400 Bad Request"},
      {"head too long", exchange("GET / HTTP/1.1\r\nX: " + std::string(17000, 'x')),
       "HTTP/1.1 400 Bad Request"},
  };
  for (const auto& r : replies) {
    const std::string head = head_of(r.reply);
    EXPECT_EQ(status_line(r.reply), r.status) << r.what;
    EXPECT_NE(head.find("\r\nX-Frame-Options: SAMEORIGIN\r\n"), std::string::npos)
        << r.what << ":\n"
        << head;
    EXPECT_NE(head.find("\r\nContent-Security-Policy: frame-ancestors 'self'\r\n"),
              std::string::npos)
        << r.what << ":\n"
        << head;
  }
}

// A receiver whose node id has bytes after a NUL is listed by the text before it; its
// statistics and its disconnect must reach it by that text.
TEST_F(admin_site_test, a_receiver_named_with_bytes_after_a_nul_is_reached_by_its_name) {
  ASSERT_NO_FATAL_FAILURE(start());
  rk_tools::receiver_settings settings = play_of("demo.ts", "");
  settings.node_id = std::string("nul-viewer\0tail", 15);
  settings.commands = {{rk_tools::playback_command::type::pause, 0, -1, 10}};
  background_receiver viewer(settings, udp_port());
  ASSERT_TRUE(viewer.wait_for_media());

  const std::string list = get("/vorn/clients.xml");
  EXPECT_NE(list.find("<ID>nul-viewer</ID>"), std::string::npos) << list;
  const std::string stats = get("/vorn/clients_stats.xml?id=nul-viewer");
  EXPECT_NE(stats.find("<ClientStats id=\"nul-viewer\""), std::string::npos) << stats;
  const std::string removed = act("/vorn/client_disconnect.htm?id=nul-viewer");
  EXPECT_NE(removed.find("msg=Client%20'nul-viewer'%20removed."), std::string::npos) << removed;

  const receiver_report report = viewer.wait_for_end();
  EXPECT_EQ(report.status, receiver_status::server_stopped) << report.message;
  EXPECT_EQ(report.server_stop_reason, 0);
  EXPECT_EQ(get("/vorn/clients.xml").find("nul-viewer"), std::string::npos);
}

}  // namespace
