// The administration site of the running server against what hostile clients do.
#include <sys/resource.h>
#include <sys/select.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "connection_flood.h"
#include "daemon_fixture.h"
#include "http/http_tools.h"
#include "http/test_client.h"

namespace {

using namespace e2e;
using namespace std::chrono_literals;
using http_test::test_client;
using rk_tools::receiver_report;
using rk_tools::receiver_status;

std::string login() {
  return "Authorization: Basic " + http_tools::base64_encode(std::string("admin:") + kWebPassword) +
         "\r\n";
}

std::string status_line(const std::string& reply) { return reply.substr(0, reply.find("\r\n")); }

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

class admin_site_test : public daemon_fixture {};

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
    ASSERT_TRUE(admin.send("GET /vorn/status.xml HTTP/1.1\r\nHost: 127.0.0.1\r\n" + login() +
                           "\r\n"));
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

}  // namespace
