// The built server program against what a hostile or merely busy crowd of senders does to
// its public UDP port: floods of refused requests, port tests from one address, and many
// receivers stopping at the same moment.
#include <arpa/inet.h>
#include <netinet/in.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "daemon_fixture.h"
#include "tools/load/session_fleet.h"
#include "tools/load/status_client.h"

namespace {

using namespace e2e;
using rk_tools::playback_command;
using rk_tools::receiver_settings;
using rk_tools::session_fleet;
using clock_type = std::chrono::steady_clock;

sockaddr_in loopback(uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

class HostileUdp : public daemon_fixture {
 protected:
  // The server's count of connected clients from its status API; -1 when it cannot be read.
  int clients() const {
    try {
      boost::asio::io_context io;
      boost::asio::ip::tcp::socket socket(io);
      socket.connect({boost::asio::ip::address_v4::loopback(), m_web_port});
      const std::string request =
          "GET /api/status HTTP/1.0\r\nAuthorization: Basic " +
          rk_tools::status_client::base64(std::string("admin:") + kWebPassword) + "\r\n\r\n";
      boost::asio::write(socket, boost::asio::buffer(request));
      std::string reply;
      boost::system::error_code ec;
      char chunk[4096];
      for (std::size_t n; (n = socket.read_some(boost::asio::buffer(chunk), ec)) > 0 || !ec;)
        reply.append(chunk, n);
      const std::string open = "<clients>";
      const std::size_t at = reply.find(open);
      if (at == std::string::npos) return -1;
      return std::stoi(reply.substr(at + open.size()));
    } catch (const std::exception&) {
      return -1;
    }
  }

  // Steps the fleet until `done` holds or the deadline passes; true when it held.
  template <class Done>
  static bool run_until(session_fleet& fleet, std::chrono::milliseconds deadline, Done done) {
    const auto end = clock_type::now() + deadline;
    while (clock_type::now() < end) {
      if (done()) return true;
      fleet.step(10);
    }
    return done();
  }
};

// 250 receivers that stop at the same moment all end their sessions then, not 40 s later
// when the server gives up on their silence. The kernel's default receive queue holds about
// 250 small datagrams: with it, some 200 of the sessions lingered.
TEST_F(HostileUdp, TwoHundredFiftyStopsAtOnceEndTwoHundredFiftySessions) {
  constexpr int kSessions = 250;
  ASSERT_NO_FATAL_FAILURE(start(kSessions));
  session_fleet fleet(loopback(m_udp_port));
  for (int i = 0; i < kSessions; ++i) {
    receiver_settings s = play_of("demo.ts", "stopper-" + std::to_string(i));
    s.ssrc = 0x53000000u + static_cast<uint32_t>(i);
    // Each stop in five copies, as the server sends its own: the burst is 1250 datagrams.
    s.stop_copies = 5;
    // Paused at once: the sessions only keep alive, so the stops alone make the burst.
    playback_command pause;
    pause.what = playback_command::type::pause;
    pause.at_ms = 0;
    s.commands.push_back(pause);
    ASSERT_NE(fleet.add(s), nullptr);
  }
  auto all_open = [&] {
    for (const auto& m : fleet.members())
      if (!m->session.report().opened) return false;
    return true;
  };
  ASSERT_TRUE(run_until(fleet, std::chrono::seconds(30), all_open));
  ASSERT_EQ(clients(), kSessions);

  fleet.abort_all("all at once");
  const auto stopped = clock_type::now();
  int left = kSessions;
  while (clock_type::now() - stopped < std::chrono::seconds(10) && (left = clients()) != 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(left, 0) << "sessions whose stop was lost linger until the 40 s time-out";
}

}  // namespace
