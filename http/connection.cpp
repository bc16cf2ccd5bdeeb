#include "http/connection.h"

#include <algorithm>

#include <boost/asio/write.hpp>

#include "core/LogWriter.h"
#include "http/connection_manager.h"
#include "http/http_tools.h"
#include "http/login_guard.h"
#include "http/request_handler.h"

connection::connection(boost::asio::io_context& io, connection_manager& manager,
                       request_handler& handler, const connection_limits& limits,
                       login_guard& guard)
    : m_socket(io),
      m_timer(io),
      m_manager(manager),
      m_handler(handler),
      m_limits(limits),
      m_guard(guard) {}

void connection::open(const boost::asio::ip::address& peer) {
  m_peer = peer;
  start();
}

void connection::start() {
  m_parser.reset();
  // Assigned afresh rather than cleared, so that an idle connection does not keep the
  // memory of its last request and reply (a page or file may be megabytes).
  m_request = request();
  m_reply = reply();
  m_head_bytes = 0;
  m_body_length = 0;
  arm_timer(m_logged_in ? m_limits.request_timeout : m_limits.login_timeout);
  read_more(&connection::handle_read);
}

void connection::stop() {
  m_timer.cancel();
  boost::system::error_code ignored;
  m_socket.close(ignored);
}

void connection::read_more(read_handler handler) {
  auto self = shared_from_this();
  m_socket.async_read_some(
      boost::asio::buffer(m_buffer),
      [self, handler](const boost::system::error_code& error, std::size_t bytes) {
        ((*self).*handler)(error, bytes);
      });
}

void connection::handle_read(const boost::system::error_code& error, std::size_t bytes) {
  if (error == boost::asio::error::operation_aborted) return;
  if (error) {
    m_manager.stop(shared_from_this());
    return;
  }
  boost::logic::tribool result = boost::logic::indeterminate;
  std::size_t used = 0;
  while (used < bytes && boost::logic::indeterminate(result)) {
    if (m_head_bytes == m_limits.max_head) {
      close_with(reply::bad_request);
      return;
    }
    result = m_parser.consume(m_request, m_buffer[used++]);
    ++m_head_bytes;
  }
  if (result) {
    if (m_request.method == "POST") {
      begin_body(m_buffer.data() + used, bytes - used);
    } else {
      answer();  // bytes after the head are dropped: no pipelining
    }
  } else if (!result) {
    close_with(reply::bad_request);
  } else {
    read_more(&connection::handle_read);
  }
}

void connection::begin_body(const char* rest, std::size_t length) {
  const std::string* declared = m_request.find_header("Content-Length");
  std::size_t body_length = 0;
  if (!declared || m_request.find_header("Transfer-Encoding") ||
      !http_tools::parse_decimal(*declared, body_length) || body_length > m_limits.max_body) {
    close_with(reply::bad_request);
    return;
  }
  m_body_length = body_length;
  take_body(rest, length);
}

void connection::take_body(const char* bytes, std::size_t length) {
  // Bytes past the declared length are dropped, as after a head.
  m_request.content.append(bytes, std::min(length, m_body_length - m_request.content.size()));
  if (m_request.content.size() == m_body_length) {
    answer();
  } else {
    read_more(&connection::handle_body_read);
  }
}

void connection::handle_body_read(const boost::system::error_code& error, std::size_t bytes) {
  if (error == boost::asio::error::operation_aborted) return;
  if (error) {
    m_manager.stop(shared_from_this());
    return;
  }
  take_body(m_buffer.data(), bytes);
}

void connection::answer() {
  // A connection that logged in is the administrator's: nobody guesses on it.
  if (m_logged_in || !request_handler::offers_credentials(m_request)) {
    reply_to_request();
    return;
  }
  const login_guard::turn turn = m_guard.admit(m_peer);
  if (turn.refused) {
    refuse_login(turn.wait);
  } else if (turn.wait.count() == 0) {
    reply_to_request();
  } else {
    // Replaces the request time-out: nothing is read while the login waits its turn.
    m_timer.expires_after(turn.wait);
    auto self = shared_from_this();
    m_timer.async_wait([self](const boost::system::error_code& error) {
      if (!error) self->reply_to_request();
    });
  }
}

void connection::reply_to_request() {
  switch (m_handler.handle_request(m_request, m_reply)) {
    case request_handler::login::let_in:
      m_logged_in = true;
      break;
    case request_handler::login::wrong:
      m_guard.failed(m_peer);
      break;
    case request_handler::login::not_offered:
      break;
  }
  write_reply();
}

void connection::close_with(reply::status_type status) {
  m_reply = reply::stock_reply(status, false);
  write_reply();
}

void connection::refuse_login(std::chrono::milliseconds wait) {
  m_reply = reply::stock_reply(reply::too_many_requests, false);
  m_reply.headers.push_back({"Retry-After", std::to_string((wait.count() + 999) / 1000)});
  write_reply();
}

void connection::refuse_busy() {
  m_reply = reply::stock_reply(reply::service_unavailable, false);
  m_reply.headers.push_back({"Retry-After", "1"});
  write_reply();
}

void connection::write_reply() {
  // No page of this site may be framed by another site's page: a click inside the frame
  // would be a request of this site's own, which the same-origin check lets through.
  m_reply.headers.push_back({"X-Frame-Options", "SAMEORIGIN"});
  m_reply.headers.push_back({"Content-Security-Policy", "frame-ancestors 'self'"});
  arm_timer(m_limits.write_timeout);
  auto self = shared_from_this();
  const bool keep_alive = m_reply.keep_alive;
  boost::asio::async_write(
      m_socket, m_reply.to_buffers(),
      [self, keep_alive](const boost::system::error_code& error, std::size_t) {
        self->handle_write(keep_alive, error);
      });
}

void connection::handle_write(bool keep_alive, const boost::system::error_code& error) {
  if (error == boost::asio::error::operation_aborted) return;
  if (!error && keep_alive) {
    start();
    return;
  }
  if (!error) {
    boost::system::error_code ignored;
    m_socket.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
  }
  m_manager.stop(shared_from_this());
}

void connection::arm_timer(std::chrono::milliseconds after) {
  m_timer.expires_after(after);
  auto self = shared_from_this();
  m_timer.async_wait(
      [self](const boost::system::error_code& error) { self->handle_timeout(error); });
}

void connection::handle_timeout(const boost::system::error_code& error) {
  // A wait that completed just before the timer was armed again is not a time-out.
  if (error || m_timer.expiry() > boost::asio::steady_timer::clock_type::now()) return;
  RK_LOG(1) << "connection::handle_timeout - closing a connection that stalled" << std::endl;
  m_manager.stop(shared_from_this());
}
