#ifndef RELAYKEEPER_TESTS_SUPPORT_NET_FIXTURE_H
#define RELAYKEEPER_TESTS_SUPPORT_NET_FIXTURE_H

#include <poll.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include "core/CBuffer.h"
#include "core/CBufferPool.h"
#include "support/buffer_helpers.h"
#include "support/poll_until.h"
#include "transport/UDPNetworkAcceptor.h"
#include "transport/UDPNetworkHandler.h"

namespace net_test {

using udp = boost::asio::ip::udp;
using bytes = std::vector<uint8_t>;
using ::buffers_in_use;

constexpr std::chrono::seconds kWait(5);  // bound for events that normally take microseconds

inline udp::endpoint loopback(uint16_t port) {
  return {boost::asio::ip::make_address_v4("127.0.0.1"), port};
}

// The I/O service run on a few threads, as the server's I/O pool runs it.
class io_runner {
 public:
  explicit io_runner(int threads = 4) : m_work(m_io.get_executor()) {
    for (int i = 0; i < threads; ++i) m_threads.emplace_back([this] { m_io.run(); });
  }
  ~io_runner() { stop(); }

  boost::asio::io_context& io() { return m_io; }

  // Lets every pending operation complete and joins the threads: stop the networks first.
  void stop() {
    m_work.reset();
    for (auto& t : m_threads) t.join();
    m_threads.clear();
  }

 private:
  boost::asio::io_context m_io;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> m_work;
  std::vector<std::thread> m_threads;
};

// A pool of exactly n 1452-byte buffers.
inline std::shared_ptr<CBufferPool> make_pool(unsigned n) {
  auto pool = std::make_shared<CBufferPool>(1452, 1);
  pool->set_size(n);
  return pool;
}

// Waits until exactly n buffers are in use: releases that follow a delivery (by the network,
// after a handler declined) have no event to wait on.
inline bool settles_at(CBufferPool& pool, unsigned n) {
  return poll_until(kWait, std::chrono::milliseconds(1),
                    [&] { return buffers_in_use(pool) == n; });
}

// A port on 127.0.0.1 that was free a moment ago.
inline uint16_t free_port() {
  boost::asio::io_context io;
  udp::socket s(io, loopback(0));
  return s.local_endpoint().port();
}

// A plain blocking UDP socket on 127.0.0.1 playing the remote side.
class client {
 public:
  client() : m_socket(m_io, loopback(0)) {}

  udp::endpoint endpoint() const { return m_socket.local_endpoint(); }

  void send(uint16_t port, const bytes& data) {
    m_socket.send_to(boost::asio::buffer(data), loopback(port));
  }

  // The next datagram, or nothing within the timeout.
  std::optional<bytes> receive(std::chrono::milliseconds timeout = kWait) {
    pollfd p{m_socket.native_handle(), POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(timeout.count())) != 1) return std::nullopt;
    bytes data(65536);
    size_t n = m_socket.receive(boost::asio::buffer(data));
    data.resize(n);
    return data;
  }

 private:
  boost::asio::io_context m_io;
  udp::socket m_socket;
};

// One datagram as a handler or the acceptor got it.
struct delivery {
  boost::system::error_code error;
  unsigned bytes = 0;
  net_test::bytes data;
  unsigned socket_index = 0;
  udp::endpoint sender;
};

// Collects deliveries from any thread and lets the test wait for them.
class recorder {
 public:
  void add(delivery d) {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_seen.push_back(std::move(d));
    }
    m_changed.notify_all();
  }

  bool wait_count(size_t n, std::chrono::milliseconds timeout = kWait) {
    return wait_until([n](const std::vector<delivery>& seen) { return seen.size() >= n; },
                      timeout);
  }

  bool wait_until(const std::function<bool(const std::vector<delivery>&)>& done,
                  std::chrono::milliseconds timeout = kWait) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] { return done(m_seen); });
  }

  std::vector<delivery> seen() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_seen;
  }

  size_t count() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_seen.size();
  }

 private:
  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<delivery> m_seen;
};

inline delivery record(const boost::system::error_code& error, unsigned bytes, CBuffer* buf) {
  delivery d;
  d.error = error;
  d.bytes = bytes;
  if (buf && !error) d.data.assign(buf->begin(), buf->begin() + bytes);
  return d;
}

// A handler that takes (and releases) or declines every datagram.
class recording_handler : public UDPNetworkHandler, public recorder {
 public:
  explicit recording_handler(bool take = true) : m_take(take) {}

  bool handleReceive(const boost::system::error_code& error, unsigned bytes, CBuffer* buf,
                     bool failed) override {
    delivery d = record(error, bytes, buf);
    // Released before it is recorded: a test that saw the delivery sees the buffer back.
    if (m_take && buf) buf->release();
    add(std::move(d));
    return m_take;
  }

 private:
  const bool m_take;
};

class recording_acceptor : public UDPNetworkAcceptor, public recorder {
 public:
  void handleReceive(const boost::system::error_code& error, unsigned bytes, CBuffer* buf,
                     unsigned socket_index, udp::endpoint sender) override {
    delivery d = record(error, bytes, buf);
    d.socket_index = socket_index;
    d.sender = sender;
    buf->release();
    add(std::move(d));
  }
};

}  // namespace net_test

#endif
