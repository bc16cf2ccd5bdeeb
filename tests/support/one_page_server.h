#ifndef RELAYKEEPER_TESTS_SUPPORT_ONE_PAGE_SERVER_H
#define RELAYKEEPER_TESTS_SUPPORT_ONE_PAGE_SERVER_H

#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>

// Serves one page for every request, on a loopback port of its own: a page of another origin
// than the site under test, for the browser tests' attacks. Its replies say nothing about
// framing, so the site's check pages may frame it.
//
// Owner: one test. Threads: its own, running the accepts and exchanges; the constructor
// starts it and the destructor stops it.
class one_page_server {
 public:
  explicit one_page_server(std::string page)
      : m_page(std::move(page)), m_acceptor(m_io, {boost::asio::ip::address_v4::loopback(), 0}) {
    accept();
    m_thread = std::thread([this] { m_io.run(); });
  }
  ~one_page_server() {
    m_io.stop();
    m_thread.join();
  }

  uint16_t port() const { return m_acceptor.local_endpoint().port(); }

 private:
  struct exchange {
    explicit exchange(boost::asio::io_context& io) : socket(io) {}
    boost::asio::ip::tcp::socket socket;
    std::string request;
    std::string reply;
  };

  void accept() {
    auto next = std::make_shared<exchange>(m_io);
    m_acceptor.async_accept(next->socket, [this, next](const boost::system::error_code& error) {
      if (error) return;
      accept();
      boost::asio::async_read_until(
          next->socket, boost::asio::dynamic_buffer(next->request), "\r\n\r\n",
          [this, next](const boost::system::error_code& read, std::size_t) {
            if (read) return;
            next->reply =
                "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\n"
                "Content-Length: " +
                std::to_string(m_page.size()) + "\r\n\r\n" + m_page;
            boost::asio::async_write(next->socket, boost::asio::buffer(next->reply),
                                     [next](const boost::system::error_code&, std::size_t) {});
          });
    });
  }

  const std::string m_page;
  boost::asio::io_context m_io;
  boost::asio::ip::tcp::acceptor m_acceptor;
  std::thread m_thread;
};

#endif
