/*
 * Measures how fast a web server answers one GET request that is repeated over kept-alive
 * connections. run() builds the request text once and starts a thread per connection; each thread
 * owns its connection object and loops on ask() until a common end time, adding to one of two
 * shared counters. ask() connects when there is no socket, sends the request and reads one answer,
 * and bytes that arrived beyond that answer stay buffered for the next call.
 */
#include "tools/load/status_client.h"

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

namespace rk_tools {
namespace {

using steady = std::chrono::steady_clock;

// One kept-alive connection; reconnects when the server closes it.
class connection {
 public:
  connection(const sockaddr_in& server, std::string request)
      : server_(server), request_(std::move(request)) {}
  ~connection() { drop(); }

  // One request and its answer; false when it failed (the connection is dropped then).
  bool ask() {
    // Connecting is left to the moment of need, so the first call opens the socket and so does the
    // call after a drop. A refused connection therefore counts as one failed request.
    if (fd_ < 0 && !open()) return false;
    if (!send_all() || !read_answer()) {
      drop();
      return false;
    }
    // An answer read whole but with another status returns false without dropping the connection
    // here.
    return status_ok_;
  }

 private:
  bool open() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return false;
    if (connect(fd_, reinterpret_cast<const sockaddr*>(&server_), sizeof server_) != 0) {
      drop();
      return false;
    }
    // Bytes left from the previous connection would be taken for the start of the next answer.
    buffer_.clear();
    return true;
  }
  void drop() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
  bool send_all() {
    for (size_t sent = 0; sent < request_.size();) {
      // send() may take part of the request, hence the loop. MSG_NOSIGNAL turns a write to a
      // closed connection into an error return; SIGPIPE would by default end the process.
      const ssize_t n = send(fd_, request_.data() + sent, request_.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += static_cast<size_t>(n);
    }
    return true;
  }
  bool fill() {
    char chunk[16384];
    const ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buffer_.append(chunk, static_cast<size_t>(n));
    return true;
  }
  // Reads the header and a body of Content-Length bytes; keeps what follows.
  bool read_answer() {
    size_t header_end;
    while ((header_end = buffer_.find("\r\n\r\n")) == std::string::npos)
      if (!fill()) return false;
    const std::string header = buffer_.substr(0, header_end);
    status_ok_ =
        header.compare(0, 12, "HTTP/1.1 200") == 0 || header.compare(0, 12, "HTTP/1.0 200") == 0;
    size_t length = 0;
    const size_t field = header.find("Content-Length:");
    if (field != std::string::npos)
      length = std::strtoul(header.c_str() + field + 15, nullptr, 10);
    // header_end is where the four bytes of the blank line begin: a header of 120 bytes and a
    // length of 500 give 120 + 4 + 500 = 624.
    const size_t total = header_end + 4 + length;
    while (buffer_.size() < total)
      if (!fill()) return false;
    buffer_.erase(0, total);
    const bool closes = header.find("Connection: close") != std::string::npos;
    // The next ask() reconnects after this; status_ok_ is untouched by the drop, so the answer
    // just read still counts.
    if (closes) drop();
    return true;
  }

  sockaddr_in server_;
  std::string request_;
  std::string buffer_;
  int fd_ = -1;
  bool status_ok_ = false;
};

}  // namespace

std::string status_client::base64(const std::string& text) {
  static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < text.size(); i += 3) {
    const size_t left = text.size() - i;
    // The cast to uint8_t keeps bytes from 0x80 up from being sign-extended over the rest of the
    // word. Example: "ab" gives 0x616200, whose first three 6-bit groups are 24, 22 and 8, so the
    // output is "YWI=".
    uint32_t word = static_cast<uint8_t>(text[i]) << 16;
    if (left > 1) word |= static_cast<uint8_t>(text[i + 1]) << 8;
    if (left > 2) word |= static_cast<uint8_t>(text[i + 2]);
    out += digits[(word >> 18) & 63];
    out += digits[(word >> 12) & 63];
    out += left > 1 ? digits[(word >> 6) & 63] : '=';
    out += left > 2 ? digits[word & 63] : '=';
  }
  return out;
}

status_load_result status_client::run(const sockaddr_in& server, const std::string& target,
                                      const std::string& user, const std::string& password,
                                      int connections, double seconds) {
  // Connection before Authorization, in the order browsers send them.
  const std::string request = "GET " + target +
                              " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: Keep-Alive\r\n"
                              "Authorization: Basic " +
                              base64(user + ":" + password) + "\r\n\r\n";
  // 32-bit counters: the target has no lock-free 64-bit atomics, and a run counts far fewer.
  std::atomic<uint32_t> ok{0}, failed{0};
  const steady::time_point start = steady::now();
  const steady::time_point end =
      start + std::chrono::microseconds(static_cast<int64_t>(seconds * 1e6));
  std::vector<std::thread> threads;
  for (int i = 0; i < connections; ++i) {
    threads.emplace_back([&] {
      connection c(server, request);
      while (steady::now() < end) (c.ask() ? ok : failed).fetch_add(1);
    });
  }
  // The threads hold references to request, end and the counters on this stack frame, so they must
  // all be joined before it returns.
  for (std::thread& t : threads) t.join();
  status_load_result r;
  r.ok = ok;
  r.failed = failed;
  // Taken after the joins, so requests that finish past the end time are in both the counts and
  // the time.
  r.seconds = std::chrono::duration<double>(steady::now() - start).count();
  return r;
}

}  // namespace rk_tools
