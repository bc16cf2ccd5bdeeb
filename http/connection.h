#ifndef RELAYKEEPER_HTTP_CONNECTION_H
#define RELAYKEEPER_HTTP_CONNECTION_H

#include <array>
#include <chrono>
#include <cstddef>
#include <memory>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/system/error_code.hpp>

#include "http/connection_limits.h"
#include "http/reply.h"
#include "http/request.h"
#include "http/request_parser.h"

class connection_manager;
class login_guard;
class request_handler;

// One accepted socket: reads a request, has the handler fill the reply, writes it, then
// reads the next request (keep-alive) or shuts the socket down. A bad or over-long request
// gets 400 and the socket is closed; so is a socket on which the request or the write takes
// longer than the limits allow. Once a request carried the credentials the connection has
// logged in: it waits for requests longer, and the manager closes it for room only while it
// is idle and no connection that has not logged in can go instead. Until then, the login
// guard says when credentials it sends may be checked: the wait runs on the connection's
// timer, and a login the guard refuses is answered 429 and the socket closed.
//
// Always held by a shared pointer: by the manager while open and by every pending read,
// write and timer wait. Everything runs on the HTTP server thread.
class connection : public std::enable_shared_from_this<connection> {
 public:
  // limits and guard stay the caller's and must outlive the connection's handlers.
  connection(boost::asio::io_context& io, connection_manager& manager, request_handler& handler,
             const connection_limits& limits, login_guard& guard);

  connection(const connection&) = delete;
  connection& operator=(const connection&) = delete;

  boost::asio::ip::tcp::socket& socket() { return m_socket; }

  // Starts reading the first request of a connection accepted from peer.
  void open(const boost::asio::ip::address& peer);
  // Closes the socket; pending operations complete as aborted.
  void stop();
  // Instead of start, for a connection there is no room for: answers 503 with Retry-After
  // and closes, so that the client retries rather than showing a reset page.
  void refuse_busy();

  bool logged_in() const { return m_logged_in; }
  // Waits for the next request and has read no byte of it.
  bool idle() const { return m_head_bytes == 0; }

 private:
  // Readies the connection for a request and starts reading.
  void start();
  using read_handler = void (connection::*)(const boost::system::error_code&, std::size_t);
  void read_more(read_handler handler);
  void handle_read(const boost::system::error_code& error, std::size_t bytes);
  // The head of a POST is complete: checks the declared length, then takes the body from
  // the rest of the read and as many reads as it needs.
  void begin_body(const char* rest, std::size_t length);
  void take_body(const char* bytes, std::size_t length);
  void handle_body_read(const boost::system::error_code& error, std::size_t bytes);
  // A whole request: answered at once, or after the wait for its login's turn.
  void answer();
  // Has the handler fill the reply and writes it; a wrong login is told to the guard.
  void reply_to_request();
  void write_reply();
  void handle_write(bool keep_alive, const boost::system::error_code& error);
  void arm_timer(std::chrono::milliseconds after);
  void handle_timeout(const boost::system::error_code& error);
  void close_with(reply::status_type status);
  // Says to come back after wait (whole seconds, rounded up) and closes.
  void refuse_login(std::chrono::milliseconds wait);

  boost::asio::ip::tcp::socket m_socket;
  boost::asio::steady_timer m_timer;
  connection_manager& m_manager;
  request_handler& m_handler;
  const connection_limits& m_limits;  // the server's, which outlives its connections
  login_guard& m_guard;               // the server's too
  boost::asio::ip::address m_peer;
  std::array<char, 8192> m_buffer;
  request m_request;
  request_parser m_parser;
  reply m_reply;
  std::size_t m_head_bytes = 0;
  std::size_t m_body_length = 0;
  bool m_logged_in = false;
};

#endif
