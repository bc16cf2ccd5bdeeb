#ifndef RELAYKEEPER_HTTP_HTTP_SERVER_H
#define RELAYKEEPER_HTTP_HTTP_SERVER_H

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/system/error_code.hpp>

#include "http/api_resource.h"
#include "http/connection_limits.h"
#include "http/connection_manager.h"
#include "http/html_resource.h"
#include "http/login_guard.h"
#include "http/request_handler.h"

class connection;

// The administration pages on one IPv4 address and TCP port, served by a private I/O
// service on a thread of its own: every accept, read, write and page runs there, one at a
// time. The service waits with select(), so a socket numbered FD_SETSIZE or above is closed
// as soon as it is accepted; the caps on connections keep the server's own share of the
// descriptors small (connection_limits), and the login guard holds password guessing back.
//
// Owned by the web front end, which calls, in order: the constructor, add_resource and
// add_api, set_limits, start; at the end stop, then the destructor. stop may be called from
// any thread but the server's own. The resource tables have no lock: add_resource, add_api
// and remove_api only while the thread does not run (before start, after stop).
class http_server {
 public:
  // Opens and binds the listening socket. A socket that cannot be opened, bound or put to
  // listen is logged and closed: the server then accepts nothing. Throws
  // boost::system::system_error when address is not dotted IPv4 text, and
  // boost::bad_lexical_cast when port is not a decimal number of 16 bits.
  http_server(const std::string& address, const std::string& port, std::string realm,
              std::string user, std::string password, const std::filesystem::path& doc_root);
  ~http_server();

  http_server(const http_server&) = delete;
  http_server& operator=(const http_server&) = delete;

  bool add_resource(const std::string& path, std::shared_ptr<html_resource> page);
  bool add_api(const std::string& path, std::shared_ptr<api_resource> api);
  bool remove_api(const std::string& path);
  // Time-outs and size caps of every connection; call before start.
  void set_limits(const connection_limits& limits) { m_limits = limits; }

  // The port listened on (the one the system chose for port "0"); 0 when not listening.
  uint16_t port() const { return m_port; }

  void start();
  // Closes the listening socket and every connection, and joins the server thread. A
  // second call, or a call before start, does nothing.
  void stop();

 private:
  void open(const boost::asio::ip::address_v4& address, uint16_t port_number);
  void accept();
  void handle_accept(const boost::system::error_code& error);
  // Hands the socket just accepted to the connection manager, or closes it.
  void admit();
  void handle_run();
  void handle_stop();

  boost::asio::io_context m_io;
  boost::asio::ip::tcp::acceptor m_acceptor;
  boost::asio::steady_timer m_accept_pause;
  connection_limits m_limits;
  connection_manager m_connection_manager{m_limits};
  std::shared_ptr<connection> m_new_connection;
  request_handler m_request_handler;
  login_guard m_login_guard;
  uint16_t m_port = 0;
  bool m_accept_failing = false;
  std::unique_ptr<std::thread> m_thread;
};

#endif
