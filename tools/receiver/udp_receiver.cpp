/*
 * Connects a `receiver_session` to a UDP socket and a timer on one io context. `run` starts the
 * session and then blocks while two chains of handlers, `receive` and `tick`, feed it datagrams
 * and the time. After each step `flush` sends what the session queued and `end_if_finished`
 * cancels both chains once it is over, which lets `run` return the report.
 */
#include "tools/receiver/udp_receiver.h"

#include <chrono>
#include <utility>

#include <boost/asio/post.hpp>

namespace rk_tools {
namespace {
constexpr auto kTick = std::chrono::milliseconds(10);
}

udp_receiver::udp_receiver(receiver_settings settings, endpoint server,
                           packet_tracker::payload_sink sink, uint16_t local_port)
    : socket_(io_), timer_(io_), server_(server), session_(std::move(settings), std::move(sink)) {
  // A loopback server is reached from its own loopback address; otherwise the system picks the
  // interface.
  const auto local =
      server.address().is_loopback() ? server.address() : boost::asio::ip::address_v4::any();
  socket_.open(boost::asio::ip::udp::v4());
  socket_.bind(endpoint(local, local_port));
  // Read back because a `local_port` of 0 lets the system choose the port.
  local_port_ = socket_.local_endpoint().port();
}

int64_t udp_receiver::now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

receiver_report udp_receiver::run(int64_t time_limit_ms) {
  deadline_ms_ = now_ms() + time_limit_ms;
  session_.start(now_ms());
  flush();
  receive();
  tick();
  io_.run();
  return session_.report();
}

void udp_receiver::cancel() {
  // Posted, so the abort runs on the thread inside `run` and never alongside a handler using the
  // session.
  boost::asio::post(io_, [this] {
    session_.abort(now_ms(), "cancelled");
    end_if_finished();
  });
}

void udp_receiver::receive() {
  socket_.async_receive_from(boost::asio::buffer(buffer_), sender_,
                             [this](const boost::system::error_code& error, size_t bytes) {
                               if (error == boost::asio::error::operation_aborted) return;
                               // Only the address is compared, so datagrams from another port of
                               // the server are accepted.
                               if (!error && sender_.address() == server_.address())
                                 session_.on_datagram(buffer_.data(), bytes, now_ms());
                               flush();
                               end_if_finished();
                               // Re-armed only after the datagram is handled, as `buffer_` and
                               // `sender_` serve one read at a time.
                               if (!session_.finished()) receive();
                             });
}

void udp_receiver::tick() {
  const int64_t now = now_ms();
  if (now >= deadline_ms_) session_.abort(now, "time limit reached");
  session_.on_tick(now);
  flush();
  end_if_finished();
  if (session_.finished()) return;
  timer_.expires_after(kTick);
  timer_.async_wait([this](const boost::system::error_code& error) {
    if (!error) tick();
  });
}

void udp_receiver::flush() {
  for (const std::vector<uint8_t>& datagram : session_.take_outgoing()) {
    boost::system::error_code ignored;  // UDP: a failed send is a lost datagram
    socket_.send_to(boost::asio::buffer(datagram), server_, 0, ignored);
  }
}

void udp_receiver::end_if_finished() {
  if (!session_.finished()) return;
  // Sends the final stop messages; after a cancel nothing else would.
  flush();
  boost::system::error_code ignored;
  timer_.cancel();
  socket_.cancel(ignored);
}

}  // namespace rk_tools
