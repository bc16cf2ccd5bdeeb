#ifndef RELAYKEEPER_TOOLS_RECEIVER_UDP_RECEIVER_H
#define RELAYKEEPER_TOOLS_RECEIVER_UDP_RECEIVER_H

#include <array>
#include <cstdint>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>

#include "tools/receiver/receiver_session.h"

// Runs one receiver_session over a UDP socket: a datagram from the server goes in, a tick
// every 10 ms drives its timers, and whatever it has to send leaves at once. Datagrams
// from any other address than the server's are dropped; the port is not compared, since
// the server sends media from its first public port whichever port was asked.
//
// Owner: the caller. run() blocks the calling thread on a private io_context until the
// session finishes or the time limit passes; cancel() may be called from any thread.
// No locks: everything but cancel's post runs on the thread inside run().
namespace rk_tools {

class udp_receiver {
 public:
  using endpoint = boost::asio::ip::udp::endpoint;

  // Binds at once (local_port 0: any free port) on the loopback address when the server
  // is on it, else on every address; throws boost::system::system_error when it cannot.
  udp_receiver(receiver_settings settings, endpoint server, packet_tracker::payload_sink sink,
               uint16_t local_port = 0);

  udp_receiver(const udp_receiver&) = delete;
  udp_receiver& operator=(const udp_receiver&) = delete;

  uint16_t local_port() const { return local_port_; }
  receiver_report run(int64_t time_limit_ms);
  void cancel();

 private:
  static int64_t now_ms();
  void receive();
  void tick();
  void flush();
  void end_if_finished();

  boost::asio::io_context io_;
  boost::asio::ip::udp::socket socket_;
  boost::asio::steady_timer timer_;
  endpoint server_;
  endpoint sender_;
  uint16_t local_port_ = 0;
  receiver_session session_;
  std::array<uint8_t, 65536> buffer_{};
  int64_t deadline_ms_ = 0;
};

}  // namespace rk_tools

#endif
