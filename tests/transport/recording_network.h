/*
 * Builds expected wire bytes and pool buffers for transport tests, and captures outgoing datagrams
 * to compare with them. A test can join wire_header() and a payload with operator+, which is also
 * how send() joins head and payload into datagram::data. send() owns both buffers and releases
 * them in either mode; m_keep_bytes, fixed at construction, decides whether it stores the datagram
 * under m_mutex or only raises m_sends.
 */
#ifndef RELAYKEEPER_TESTS_TRANSPORT_RECORDING_NETWORK_H
#define RELAYKEEPER_TESTS_TRANSPORT_RECORDING_NETWORK_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include "core/CBuffer.h"
#include "core/CBufferPool.h"
#include "support/fake_clock.h"
#include "support/net_fixture.h"
#include "transport/UDPNetwork.h"

using net_test::bytes;
using udp_endpoint = boost::asio::ip::udp::endpoint;

// The wire form of a header, written out byte by byte: the three numbers little-endian.
inline bytes wire_header(uint8_t payload_type, uint16_t kind, uint32_t seq, uint32_t ssrc) {
  // Twelve bytes, built by shifts so that the host's byte order plays no part: kind 0x0102 becomes
  // 02 01, and seq 1 becomes 01 00 00 00.
  return {0x80,
          payload_type,
          static_cast<uint8_t>(kind),
          static_cast<uint8_t>(kind >> 8),
          static_cast<uint8_t>(seq),
          static_cast<uint8_t>(seq >> 8),
          static_cast<uint8_t>(seq >> 16),
          static_cast<uint8_t>(seq >> 24),
          static_cast<uint8_t>(ssrc),
          static_cast<uint8_t>(ssrc >> 8),
          static_cast<uint8_t>(ssrc >> 16),
          static_cast<uint8_t>(ssrc >> 24)};
}

// The left operand is taken by value, so appending leaves the caller's vector as it was.
inline bytes operator+(bytes a, const bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

inline bytes contents(const CBuffer* buf) {
  return bytes(buf->begin(), buf->begin() + buf->length);
}

// A pool buffer holding `data`; null when the pool is empty.
inline CBuffer* make_buffer(CBufferPool& pool, const bytes& data) {
  CBuffer* buf = pool.GetBuffer();
  if (!buf) return nullptr;
  // An empty vector's data() may be null, which memcpy does not allow even for zero bytes.
  if (!data.empty()) std::memcpy(buf->begin(), data.data(), data.size());
  buf->length = static_cast<uint32_t>(data.size());
  return buf;
}

// A network that opens no socket: what would be sent is recorded (and released) instead,
// registrations go to the real endpoint map.
class RecordingNetwork : public UDPNetwork {
 public:
  struct datagram {
    udp_endpoint remote;
    unsigned socket_index;
    bytes data;
  };

  // keep_bytes false: only counts, for stress tests that send a lot.
  RecordingNetwork(boost::asio::io_context& io, std::shared_ptr<CBufferPool> pool,
                   bool keep_bytes = true)
      : UDPNetwork(io, std::move(pool), std::weak_ptr<UDPNetworkAcceptor>(), true, -1.0f),
        m_keep_bytes(keep_bytes) {}

  bool send(udp_endpoint remote, unsigned socket_index, CBuffer* head, CBuffer* payload,
            bool) override {
    // Counting takes no lock and wakes no waiter, which keeps concurrent senders from queueing on
    // m_mutex.
    if (!m_keep_bytes) {
      if (payload) payload->release();
      head->release();
      m_sends.fetch_add(1);
      return true;
    }
    datagram d{remote, socket_index, contents(head)};
    // A null payload is allowed; the datagram is then the head alone.
    if (payload) {
      d.data = d.data + contents(payload);
      payload->release();
    }
    head->release();
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_sent.push_back(std::move(d));
    }
    m_changed.notify_all();
    return true;
  }

  std::vector<datagram> sent() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_sent;
  }
  size_t count() const {
    if (!m_keep_bytes) return m_sends.load();
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_sent.size();
  }
  // Restarts the stored datagrams only; m_sends keeps its total.
  void clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_sent.clear();
  }
  // Looks at m_sent, which stays empty when bytes are not kept, so use it only on a network that
  // keeps them.
  bool wait_count(size_t n, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] { return m_sent.size() >= n; });
  }

 private:
  const bool m_keep_bytes;
  std::atomic<uint32_t> m_sends{0};
  mutable std::mutex m_mutex;
  mutable std::condition_variable m_changed;
  std::vector<datagram> m_sent;
};

#endif
