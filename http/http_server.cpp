#include "http/http_server.h"

#include <sys/select.h>

#include <cerrno>
#include <chrono>
#include <exception>
#include <utility>

#include <boost/asio/post.hpp>
#include <boost/lexical_cast/bad_lexical_cast.hpp>

#include "core/LogWriter.h"
#include "core/log_throttle.h"
#include "http/connection.h"
#include "http/http_tools.h"

namespace {

// How long accepting rests after a failure that may repeat at once (out of descriptors or
// memory, above all), so that a failing accept is not retried in a tight loop.
constexpr std::chrono::milliseconds kAcceptPause{100};

// A client that gave up before its connection was taken: nothing to wait for.
bool peer_gave_up(const boost::system::error_code& error) {
  return error == boost::asio::error::connection_aborted ||
         error == boost::asio::error::connection_reset ||
         (error.category() == boost::system::system_category() && error.value() == EPROTO);
}

uint16_t port_from_text(const std::string& text) {
  uint16_t port = 0;
  if (!http_tools::parse_decimal(text, port)) {
    throw boost::bad_lexical_cast(typeid(std::string), typeid(uint16_t));
  }
  return port;
}

}  // namespace

http_server::http_server(const std::string& address, const std::string& port, std::string realm,
                         std::string user, std::string password,
                         const std::filesystem::path& doc_root)
    : m_acceptor(m_io),
      m_accept_pause(m_io),
      m_new_connection(),
      m_request_handler(std::move(realm), std::move(user), std::move(password), doc_root) {
  boost::system::error_code error;
  m_acceptor.open(boost::asio::ip::tcp::v4(), error);
  if (error) {
    RK_LOG(4) << "http_server::http_server - acceptor.open error; " << error.message()
              << std::endl;
  } else {
    m_acceptor.set_option(boost::asio::ip::tcp::acceptor::reuse_address(true), error);
    if (error) {
      RK_LOG(4) << "http_server::http_server - acceptor.set_option error; " << error.message()
                << std::endl;
    }
  }
  const boost::asio::ip::address_v4 listen_address = boost::asio::ip::make_address_v4(address);
  const uint16_t port_number = port_from_text(port);
  if (m_acceptor.is_open()) open(listen_address, port_number);
}

http_server::~http_server() { stop(); }

// Binds and listens; on failure the socket is closed rather than left listening on a port
// the system picked.
void http_server::open(const boost::asio::ip::address_v4& address, uint16_t port_number) {
  boost::system::error_code error;
  m_acceptor.bind(boost::asio::ip::tcp::endpoint(address, port_number), error);
  if (error) {
    RK_LOG(4) << "http_server::http_server - acceptor.bind error; " << error.message()
              << std::endl;
  } else {
    m_acceptor.listen(128, error);
    if (error) {
      RK_LOG(4) << "http_server::http_server - acceptor.listen error; " << error.message()
                << std::endl;
    }
  }
  if (!error) m_port = m_acceptor.local_endpoint(error).port();
  if (error) {
    boost::system::error_code ignored;
    m_acceptor.close(ignored);
    m_port = 0;
    return;
  }
  accept();
}

bool http_server::add_resource(const std::string& path, std::shared_ptr<html_resource> page) {
  return m_request_handler.add_resource(path, std::move(page));
}

bool http_server::add_api(const std::string& path, std::shared_ptr<api_resource> api) {
  return m_request_handler.add_api(path, std::move(api));
}

bool http_server::remove_api(const std::string& path) {
  return m_request_handler.remove_api(path);
}

void http_server::accept() {
  if (!m_new_connection) {
    m_new_connection = std::make_shared<connection>(m_io, m_connection_manager, m_request_handler,
                                                    m_limits, m_login_guard);
  }
  m_acceptor.async_accept(
      m_new_connection->socket(),
      [this](const boost::system::error_code& error) { handle_accept(error); });
}

void http_server::handle_accept(const boost::system::error_code& error) {
  if (!m_acceptor.is_open()) {
    // Stopped while this accept was completing: the socket it filled is not served.
    m_new_connection->stop();
    return;
  }
  if (error == boost::asio::error::operation_aborted) return;
  if (!error) {
    m_accept_failing = false;
    admit();
    accept();
    return;
  }
  if (peer_gave_up(error)) {
    accept();
    return;
  }
  // Said once for a run of failures; the run ends with the next accepted connection.
  if (!m_accept_failing) {
    RK_LOG(3) << "http_server::handle_accept - accept error; " << error.message() << std::endl;
    m_accept_failing = true;
  }
  m_accept_pause.expires_after(kAcceptPause);
  m_accept_pause.async_wait([this](const boost::system::error_code& waited) {
    if (!waited && m_acceptor.is_open()) accept();
  });
}

void http_server::admit() {
  std::shared_ptr<connection> accepted = std::move(m_new_connection);
  boost::asio::ip::tcp::socket& socket = accepted->socket();
  if (socket.native_handle() >= FD_SETSIZE) {
    // select() cannot wait on it: every read would fail at once.
    RK_LOG_LIMITED(3, "http_server::handle_accept - a socket beyond what select() can wait on")
        << " (" << socket.native_handle() << " of " << FD_SETSIZE << ") was closed" << std::endl;
    accepted->stop();
    return;
  }
  boost::system::error_code error;
  const boost::asio::ip::tcp::endpoint peer = socket.remote_endpoint(error);
  if (error) {  // the client is gone already
    accepted->stop();
    return;
  }
  // A reply leaves in two writes when it has more header fields than one gather write
  // takes; under Nagle's algorithm the second then waited for the client's delayed
  // acknowledgement, 40 ms for every request on a kept-alive connection.
  socket.set_option(boost::asio::ip::tcp::no_delay(true), error);
  m_connection_manager.start(std::move(accepted), peer.address());
}

void http_server::start() {
  if (!m_thread) m_thread = std::make_unique<std::thread>([this] { handle_run(); });
}

void http_server::stop() {
  if (!m_thread) return;
  boost::asio::post(m_io, [this] { handle_stop(); });
  m_thread->join();
  m_thread.reset();
}

void http_server::handle_run() {
  // A page that throws past the request handler must not end the server thread.
  for (;;) {
    try {
      m_io.run();
      return;
    } catch (const std::exception& e) {
      RK_LOG(4) << "http_server::handle_run - exception; " << e.what() << std::endl;
    }
  }
}

void http_server::handle_stop() {
  boost::system::error_code ignored;
  m_acceptor.close(ignored);
  m_accept_pause.cancel();
  m_connection_manager.stop_all();
}
