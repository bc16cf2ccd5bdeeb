#ifndef RELAYKEEPER_TESTS_SUPPORT_QOS_TEST_SUPPORT_H
#define RELAYKEEPER_TESTS_SUPPORT_QOS_TEST_SUPPORT_H

#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "core/CBuffer.h"
#include "core/TimeUtils.h"
#include "support/fake_clock.h"
#include "qos/QoSSendHandler.h"
#include "qos/old_data_provider.h"
#include "transport/RtpHeader.h"

using bytes_t = std::vector<uint8_t>;

// "80 58 03 00" -> {0x80, 0x58, 0x03, 0x00}
inline bytes_t hex(const std::string& text) {
  std::istringstream in(text);
  bytes_t out;
  unsigned v;
  while (in >> std::hex >> v) out.push_back(static_cast<uint8_t>(v));
  return out;
}

// A buffer that owns exactly the given bytes (so a read past them shows under ASan), with
// one holder, as a channel hands a received datagram over.
inline std::unique_ptr<CBuffer> datagram(const bytes_t& bytes) {
  auto buffer = std::make_unique<CBuffer>(bytes.size());
  if (!bytes.empty()) std::memcpy(buffer->data, bytes.data(), bytes.size());
  buffer->length = static_cast<uint32_t>(bytes.size());
  buffer->add_ref();
  return buffer;
}

// A packet of `length` bytes (header room included) with one holder: the caller's.
inline std::unique_ptr<CBuffer> packet(uint32_t length) {
  auto buffer = std::make_unique<CBuffer>(length);
  std::memset(buffer->data, 0xEE, length);
  buffer->length = length;
  buffer->add_ref();
  return buffer;
}

// The first 12 bytes of a buffer as the channel would put them on the wire.
inline bytes_t header_as_sent(const CBuffer* buffer) {
  bytes_t h(buffer->begin(), buffer->begin() + RtpHeader::kSize);
  RtpHeader(h.data()).endian_fix();
  return h;
}

// A retransmission request on the wire: payload type 88, the count, then the entries of
// entry_size bytes each, little-endian.
inline bytes_t arq_request(const std::vector<uint32_t>& entries, unsigned entry_size = 4) {
  bytes_t b(16, 0);
  b[0] = 0x80;
  b[1] = 0x58;
  b[12] = static_cast<uint8_t>(entries.size());
  b[13] = static_cast<uint8_t>(entries.size() >> 8);
  for (uint32_t e : entries) {
    for (unsigned i = 0; i < entry_size; ++i) b.push_back(static_cast<uint8_t>(e >> (8 * i)));
  }
  return b;
}

// Microseconds of n milliseconds, for fake_clock.
constexpr int64_t ms(int64_t n) { return n * 1000; }

// Where the tests' fake clocks start: at the real time. That keeps every 90 kHz clock of the
// process counting forwards from its start instant, so each millisecond is exactly 90 ticks.
inline int64_t real_time_us() { return Utils::TimeUtils::queryPerformanceCounter(); }

// The sink: records every packet handed to it and, like a real sink, takes over the
// buffers, releasing them at once unless told to keep them.
class recording_sink : public QoSSendHandler {
 public:
  struct sent {
    CBuffer* head;
    CBuffer* payload;
    bool retransmission;
    bytes_t head_wire;  // head's first 12 bytes in wire order, as they were handed over
  };

  ~recording_sink() { release_kept(); }

  bool qos_packet_ready(CBuffer* head, CBuffer* payload, bool retransmission) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    packets.push_back({head, payload, retransmission, header_as_sent(head)});
    if (keep) {
      m_kept.push_back(head);
      if (payload) m_kept.push_back(payload);
    } else {
      head->release();
      if (payload) payload->release();
    }
    return accept;
  }
  CBuffer* get_qos_buffer() override { return nullptr; }

  void release_kept() {
    for (CBuffer* b : m_kept) b->release();
    m_kept.clear();
  }

  bool accept = true;
  bool keep = false;
  std::vector<sent> packets;

 private:
  std::mutex m_mutex;
  std::vector<CBuffer*> m_kept;
};

// The provider: notes every number asked for and has nothing to give.
class recording_provider : public old_data_provider {
 public:
  CBuffer* give_late_data(unsigned long sequence) override {
    asked.push_back(sequence);
    return answer;
  }
  std::vector<unsigned long> asked;
  CBuffer* answer = nullptr;
};

#endif
