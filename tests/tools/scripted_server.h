#ifndef RELAYKEEPER_TESTS_TOOLS_SCRIPTED_SERVER_H
#define RELAYKEEPER_TESTS_TOOLS_SCRIPTED_SERVER_H

#include <poll.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include "server_datagrams.h"

// A few lines of server on 127.0.0.1 for the loopback tests of the tools: it answers one
// download request, sends the file's packets at once, re-sends the ones asked for, answers
// keep-alives, sends an end-of-file packet every 100 ms once done, and stops at the
// receiver's V2_STOP or after 20 s. Runs on a thread of its own from construction to
// destruction; the counters are atomics read by the test thread.
class scripted_server {
 public:
  explicit scripted_server(std::string file)
      : file_(std::move(file)), socket_(io_, {boost::asio::ip::address_v4::loopback(), 0}) {
    port_ = socket_.local_endpoint().port();
    thread_ = std::thread([this] { serve(); });
  }
  ~scripted_server() {
    quit_ = true;
    thread_.join();
  }

  uint16_t port() const { return port_; }
  bool stop_seen() const { return stop_seen_; }
  int resent() const { return resent_; }

 private:
  static constexpr size_t kPayload = 1420;

  uint32_t packets() const { return uint32_t((file_.size() + kPayload - 1) / kPayload); }

  void send(const std::vector<uint8_t>& d) {
    boost::system::error_code ignored;
    socket_.send_to(boost::asio::buffer(d), peer_, 0, ignored);
  }
  void send_packet(uint32_t seq, bool late) {
    const bool end = seq + 1 >= packets();
    const std::string payload = seq < packets() ? file_.substr(seq * kPayload, kPayload) : "";
    send(server_datagrams::media(seq, ssrc_, 14, payload, end || seq >= packets(), 0, 0, late));
  }

  void serve() {
    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + std::chrono::seconds(20);
    auto next_end = clock::time_point::max();
    uint32_t end_seq = packets();
    std::vector<uint8_t> buf(2048);
    while (!quit_ && !stop_seen_ && clock::now() < deadline) {
      if (clock::now() >= next_end) {
        send_packet(end_seq++, false);
        next_end = clock::now() + std::chrono::milliseconds(100);
      }
      pollfd p{socket_.native_handle(), POLLIN, 0};
      if (::poll(&p, 1, 10) <= 0) continue;
      boost::system::error_code error;
      const size_t n = socket_.receive_from(boost::asio::buffer(buf), peer_, 0, error);
      if (error || n < 12) continue;
      const uint8_t* d = buf.data();
      auto le32 = [d](size_t at) {
        return d[at] | (d[at + 1] << 8) | (d[at + 2] << 16) | (uint32_t(d[at + 3]) << 24);
      };
      if ((d[1] & 0x7F) == 88) {
        for (size_t i = 0; i < size_t(d[12] | (d[13] << 8)) && 16 + 4 * i + 4 <= n; ++i) {
          send_packet(le32(16 + 4 * i), true);
          ++resent_;
        }
        continue;
      }
      if (n < 24) continue;
      const uint32_t seq = le32(4), id = le32(20);
      ssrc_ = le32(8);
      if (id == 123) {
        const int32_t echo = static_cast<int32_t>(le32(12 + 203));
        send(server_datagrams::download_ok(seq, ssrc_, file_.size(), echo, 2));
        if (next_end != clock::time_point::max()) continue;  // a repeated request
        for (uint32_t s = 0; s < packets(); ++s) send_packet(s, false);
        next_end = clock::now();
      } else if (id == 100) {
        send(server_datagrams::keep_alive_reply(seq, ssrc_, le32(12 + 84)));
      } else if (id == 103) {
        stop_seen_ = true;
      }
    }
  }

  std::string file_;
  boost::asio::io_context io_;
  boost::asio::ip::udp::socket socket_;
  boost::asio::ip::udp::endpoint peer_;
  uint16_t port_ = 0;
  uint32_t ssrc_ = 0;
  std::atomic<bool> quit_{false};
  std::atomic<bool> stop_seen_{false};
  std::atomic<int> resent_{0};
  std::thread thread_;
};

#endif
