#ifndef RELAYKEEPER_TESTS_SUPPORT_CONNECTION_DRIVER_H
#define RELAYKEEPER_TESTS_SUPPORT_CONNECTION_DRIVER_H

#include <sys/socket.h>

#include <memory>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "http/connection.h"
#include "http/connection_limits.h"
#include "http/connection_manager.h"
#include "http/login_guard.h"

// Runs one connection of the HTTP server, with its own read loop, time-outs and replies,
// over a local socket pair instead of the network: the client's bytes go in, the client's
// side is then shut for writing, and whatever the connection writes back is returned once it
// has closed. For the fuzz target and the unit tests.
//
// Owner: one test or fuzz target; everything runs on the caller's thread inside exchange.
class connection_driver {
 public:
  // Every exchange comes from the loopback address, whose wrong logins logins holds back.
  explicit connection_driver(request_handler& handler,
                             const connection_limits& limits = connection_limits(),
                             const login_limits& logins = login_limits())
      : m_handler(handler), m_limits(limits), m_guard(logins) {}

  connection_driver(const connection_driver&) = delete;
  connection_driver& operator=(const connection_driver&) = delete;

  // The bytes the connection wrote back; empty when the pair could not be made.
  std::string exchange(const std::string& client_bytes) {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return std::string();
    // The connection reads and writes its socket with plain stream calls, which a local
    // socket answers as a TCP socket would.
    auto c = std::make_shared<connection>(m_io, m_manager, m_handler, m_limits, m_guard);
    c->socket().assign(boost::asio::ip::tcp::v4(), ends[0]);
    boost::asio::local::stream_protocol::socket client(m_io);
    client.assign(boost::asio::local::stream_protocol(), ends[1]);

    m_manager.start(c, boost::asio::ip::address_v4::loopback());
    m_last = c;
    c.reset();
    std::string received;
    boost::asio::async_write(client, boost::asio::buffer(client_bytes),
                             [&client](const boost::system::error_code&, std::size_t) {
                               boost::system::error_code ignored;
                               client.shutdown(boost::asio::socket_base::shutdown_send, ignored);
                             });
    boost::asio::async_read(client, boost::asio::dynamic_buffer(received),
                            [](const boost::system::error_code&, std::size_t) {});
    m_io.restart();
    m_io.run();
    return received;
  }

  // The connection of the last exchange; expired once nothing holds it any more.
  const std::weak_ptr<connection>& last() const { return m_last; }
  std::size_t open_connections() const { return m_manager.size(); }

 private:
  request_handler& m_handler;
  const connection_limits m_limits;
  boost::asio::io_context m_io;
  connection_manager m_manager{m_limits};
  login_guard m_guard;
  std::weak_ptr<connection> m_last;
};

#endif
