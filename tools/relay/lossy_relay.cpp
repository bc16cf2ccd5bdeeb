/*
 * Two sockets stand back to back: what arrives on front_ passes through up_ and leaves by back_,
 * and what arrives on back_ passes through down_ and leaves by front_. Two receive chains and a
 * timer chain, each renewing itself, run on the one thread that start() creates. The models, the
 * client's address and the refused count are shared with callers on other threads, so mutex_
 * guards them.
 */
#include "tools/relay/lossy_relay.h"

#include <chrono>
#include <stdexcept>
#include <utility>

#include <boost/asio/post.hpp>

namespace rk_tools {
namespace {
constexpr auto kTick = std::chrono::milliseconds(10);
const auto kLoopback = boost::asio::ip::address_v4::loopback();
}  // namespace

lossy_relay::lossy_relay(const relay_settings& settings)
    : settings_(settings),
      front_(io_),
      back_(io_),
      timer_(io_),
      down_(settings.down),
      up_(settings.up) {
  if (!settings_.server.address().is_loopback())
    throw std::invalid_argument("the relay serves loopback addresses only");
  front_.socket.open(boost::asio::ip::udp::v4());
  front_.socket.bind(endpoint(kLoopback, settings_.listen_port));
  back_.socket.open(boost::asio::ip::udp::v4());
  back_.socket.bind(endpoint(kLoopback, 0));
  // Read back from the socket, because with listen_port 0 the system picks the number at bind.
  port_ = front_.socket.local_endpoint().port();
}

lossy_relay::~lossy_relay() { stop(); }

int64_t lossy_relay::now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void lossy_relay::start() {
  if (started_) return;
  started_ = true;
  // The operations are queued before the thread begins, since io_.run() returns at once when it
  // finds no work.
  receive_front();
  receive_back();
  tick();
  thread_ = std::thread([this] { io_.run(); });
}

void lossy_relay::stop() {
  // Not joinable means never started or already joined, so the destructor may follow an explicit
  // stop().
  if (!thread_.joinable()) return;
  io_.stop();
  thread_.join();
}

void lossy_relay::receive_front() {
  front_.socket.async_receive_from(
      boost::asio::buffer(front_.buffer), front_.sender,
      [this](const boost::system::error_code& error, size_t bytes) {
        // Only an aborted receive ends the chain; after any other error the next receive is still
        // queued.
        if (error == boost::asio::error::operation_aborted) return;
        if (!error) {
          if (!front_.sender.address().is_loopback()) {
            std::lock_guard<std::mutex> lock(mutex_);
            ++refused_;
          } else {
            {
              std::lock_guard<std::mutex> lock(mutex_);
              client_ = front_.sender;
              have_client_ = true;
            }
            // The bytes are copied out, because the next receive writes into the same buffer.
            forward(up_, {front_.buffer.begin(), front_.buffer.begin() + bytes}, true);
          }
        }
        receive_front();
      });
}

void lossy_relay::receive_back() {
  back_.socket.async_receive_from(
      boost::asio::buffer(back_.buffer), back_.sender,
      [this](const boost::system::error_code& error, size_t bytes) {
        if (error == boost::asio::error::operation_aborted) return;
        if (!error) {
          if (back_.sender != settings_.server) {
            std::lock_guard<std::mutex> lock(mutex_);
            ++refused_;
          } else {
            forward(down_, {back_.buffer.begin(), back_.buffer.begin() + bytes}, false);
          }
        }
        receive_back();
      });
}

void lossy_relay::forward(loss_model& model, std::vector<uint8_t> datagram, bool to_server) {
  std::vector<std::vector<uint8_t>> out;
  {
    // The lock ends with this block: send() takes mutex_ itself to read the client, and a
    // std::mutex must not be locked twice by one thread.
    std::lock_guard<std::mutex> lock(mutex_);
    out = model.pass(std::move(datagram), now_ms());
  }
  send(out, to_server);
}

void lossy_relay::tick() {
  std::vector<std::vector<uint8_t>> down, up;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const int64_t now = now_ms();
    down = down_.release(now, settings_.hold_ms);
    up = up_.release(now, settings_.hold_ms);
  }
  send(down, false);
  send(up, true);
  // Armed after the sends, so ticks lie at least 10 ms apart and a held datagram can overstay:
  // with hold_ms 50, one that is 48 ms old stays until the next tick, at about 58 ms.
  timer_.expires_after(kTick);
  timer_.async_wait([this](const boost::system::error_code& error) {
    if (!error) tick();
  });
}

void lossy_relay::send(const std::vector<std::vector<uint8_t>>& datagrams, bool to_server) {
  if (datagrams.empty()) return;
  endpoint to = settings_.server;
  if (!to_server) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Until a receiver has spoken there is nowhere to send, so these datagrams vanish although the
    // model has counted them as passed.
    if (!have_client_) return;
    to = client_;
  }
  side& from = to_server ? back_ : front_;
  for (const std::vector<uint8_t>& d : datagrams) {
    boost::system::error_code ignored;  // UDP: a failed send is one more lost datagram
    from.socket.send_to(boost::asio::buffer(d), to, 0, ignored);
  }
}

loss_counters lossy_relay::down() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return down_.counters();
}

loss_counters lossy_relay::up() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return up_.counters();
}

uint64_t lossy_relay::refused() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return refused_;
}

}  // namespace rk_tools
