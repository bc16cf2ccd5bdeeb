#ifndef RELAYKEEPER_TOOLS_RELAY_LOSSY_RELAY_H
#define RELAYKEEPER_TOOLS_RELAY_LOSSY_RELAY_H

#include <array>
#include <cstdint>
#include <mutex>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>

#include "tools/relay/loss_model.h"

// A UDP relay on the loopback address between one receiver and the server, which spoils
// the traffic on the way: each direction has its own loss_model. The receiver sends to
// port(); the relay forwards from a socket of its own, so the server sees the relay as its
// receiver, and sends the answers back to the receiver that spoke last. Datagrams from
// any other address than the loopback one, and on the server side from any other address
// than the server's, are dropped (the server's media may leave from another of its ports
// than the one the receiver spoke to).
//
// Owner: the caller. The relay runs its own io_context on one thread of its own between
// start() and stop(); every public operation may be called from any thread. Lock order:
// mutex_ only, never held while sending.
namespace rk_tools {

struct relay_settings {
  uint16_t listen_port = 0;  // 0: any free port
  boost::asio::ip::udp::endpoint server;
  loss_settings down;    // server to receiver
  loss_settings up;      // receiver to server
  int64_t hold_ms = 50;  // longest a reordered datagram waits for overtakers
};

class lossy_relay {
 public:
  using endpoint = boost::asio::ip::udp::endpoint;

  // Binds both sockets at once; throws boost::system::system_error when it cannot, and
  // std::invalid_argument for a server that is not on the loopback address.
  explicit lossy_relay(const relay_settings& settings);
  ~lossy_relay();

  lossy_relay(const lossy_relay&) = delete;
  lossy_relay& operator=(const lossy_relay&) = delete;

  uint16_t port() const { return port_; }
  // Forwarding runs from start() until stop(); a stopped relay does not start again.
  void start();
  void stop();

  loss_counters down() const;
  loss_counters up() const;
  uint64_t refused() const;  // datagrams from addresses the relay does not serve

 private:
  struct side {
    explicit side(boost::asio::io_context& io) : socket(io) {}
    boost::asio::ip::udp::socket socket;
    endpoint sender;
    std::array<uint8_t, 65536> buffer{};
  };

  static int64_t now_ms();
  void receive_front();
  void receive_back();
  void tick();
  void forward(loss_model& model, std::vector<uint8_t> datagram, bool to_server);
  void send(const std::vector<std::vector<uint8_t>>& datagrams, bool to_server);

  relay_settings settings_;
  boost::asio::io_context io_;
  side front_;  // faces the receiver
  side back_;   // faces the server
  boost::asio::steady_timer timer_;
  uint16_t port_ = 0;
  std::thread thread_;
  bool started_ = false;

  mutable std::mutex mutex_;
  loss_model down_;
  loss_model up_;
  endpoint client_;
  bool have_client_ = false;
  uint64_t refused_ = 0;
};

}  // namespace rk_tools

#endif
