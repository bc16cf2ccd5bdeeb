#ifndef RELAYKEEPER_TESTS_SUPPORT_TEST_CLIENT_H
#define RELAYKEEPER_TESTS_SUPPORT_TEST_CLIENT_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "support/handler_fixture.h"

namespace http_test {

constexpr std::chrono::seconds kWait(10);  // bound for events that normally take milliseconds

// A blocking HTTP client on a loopback socket; every wait is bounded by a deadline. It
// connects from source, another loopback address (127.0.0.2, say), when one is given.
class test_client {
 public:
  explicit test_client(uint16_t port, int receive_buffer = 0, const char* source = nullptr) {
    m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (m_fd < 0) return;
    const int one = 1;
    ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (receive_buffer > 0) {
      ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    }
    if (source) {
      sockaddr_in from{};
      from.sin_family = AF_INET;
      if (::inet_pton(AF_INET, source, &from.sin_addr) != 1 ||
          ::bind(m_fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
        ::close(m_fd);
        m_fd = -1;
        return;
      }
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(m_fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
      ::close(m_fd);
      m_fd = -1;
    }
  }
  ~test_client() {
    if (m_fd >= 0) ::close(m_fd);
  }
  test_client(const test_client&) = delete;
  test_client& operator=(const test_client&) = delete;

  bool connected() const { return m_fd >= 0; }

  bool send(const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
      const ssize_t n = ::send(m_fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += static_cast<std::size_t>(n);
    }
    return true;
  }

  // One reply: the head and as many body bytes as its Content-Length says. Empty when the
  // connection closes or the deadline passes first.
  std::string read_reply(std::chrono::milliseconds within = kWait) {
    const auto deadline = std::chrono::steady_clock::now() + within;
    for (;;) {
      const std::size_t head_end = m_pending.find("\r\n\r\n");
      if (head_end != std::string::npos) {
        const std::size_t total = head_end + 4 + content_length(m_pending.substr(0, head_end));
        if (m_pending.size() >= total) {
          std::string one = m_pending.substr(0, total);
          m_pending.erase(0, total);
          return one;
        }
      }
      if (!receive(deadline)) return std::string();
    }
  }

  // Reads until the server closes (true) or the deadline passes (false); what came before
  // the close is kept in received().
  bool wait_closed(std::chrono::milliseconds within = kWait) {
    const auto deadline = std::chrono::steady_clock::now() + within;
    while (receive(deadline)) {
    }
    return m_closed;
  }

  // Waits for bytes or a close for at most `within`: true when either came.
  bool readable(std::chrono::milliseconds within) {
    pollfd p{m_fd, POLLIN, 0};
    return ::poll(&p, 1, static_cast<int>(within.count())) == 1;
  }

  const std::string& received() const { return m_pending; }
  int fd() const { return m_fd; }

 private:
  static std::size_t content_length(const std::string& head) {
    const std::string key = "\r\nContent-Length: ";
    const std::size_t at = head.find(key);
    if (at == std::string::npos) return 0;
    return std::strtoul(head.c_str() + at + key.size(), nullptr, 10);
  }

  bool receive(std::chrono::steady_clock::time_point deadline) {
    if (m_fd < 0 || m_closed) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !readable(left)) return false;
    char chunk[65536];
    const ssize_t n = ::recv(m_fd, chunk, sizeof chunk, 0);
    if (n <= 0) {
      m_closed = n == 0 || errno == ECONNRESET;
      return false;
    }
    m_pending.append(chunk, static_cast<std::size_t>(n));
    return true;
  }

  int m_fd = -1;
  bool m_closed = false;
  std::string m_pending;
};

// A GET with the test credentials after the extra headers (a Connection header among
// them is heard only before the credentials).
inline std::string get_request(const std::string& uri, const std::string& extra_headers = "") {
  return "GET " + uri + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra_headers +
         "Authorization: Basic " + credentials() + "\r\n\r\n";
}

}  // namespace http_test

#endif
