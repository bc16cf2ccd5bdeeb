#ifndef RELAYKEEPER_QOS_CARQSEND_H
#define RELAYKEEPER_QOS_CARQSEND_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/Ticks.h"
#include "qos/ArqSendStats.h"
#include "qos/arq_send_handler.h"

class CBuffer;

// Retransmission store of the regular sender: a power-of-two ring of the packets sent
// within the latency window, indexed by their 16-bit sequence number, from which the
// receiver's requests are answered. The ring and the counters rely on the sink's lock,
// under which the sender stores and serves; only start and stop may come from elsewhere.
//
// Owner: its QoSSend. Threads: those that hold the sink's lock (the pump thread storing, an
// I/O pool thread serving requests); start and stop from the sender's own start and stop.
class CArqSend : public std::enable_shared_from_this<CArqSend> {
 public:
  static constexpr uint32_t kMaxSize = 65536;

  // holdoff: 90 kHz ticks a re-sent packet waits before it may be re-sent again;
  // window_ms: how long a packet may be re-sent; size_ms: how long the ring must hold
  // packets at max_packet_rate.
  CArqSend(arq_send_handler* handler, unsigned long holdoff, unsigned long window_ms,
           unsigned long size_ms, unsigned short max_packet_rate, std::shared_ptr<Ticks> ticks);
  virtual ~CArqSend();

  CArqSend(const CArqSend&) = delete;
  CArqSend& operator=(const CArqSend&) = delete;

  // The smallest power of two above the number of packets sent in size_ms at that rate,
  // from 1 to kMaxSize.
  static uint32_t ring_size(unsigned long size_ms, unsigned short max_packet_rate);

  // New window and hold-off for the ring as it is; its size stays.
  bool updateQosSettings(unsigned long holdoff, unsigned long window_ms);
  bool start();
  bool stop();

  // Keeps the packet (and its separate header, when not null) in the slot of its sequence
  // number, in place of what the slot held; takes a reference of its own to each.
  bool Store(CBuffer* data, CBuffer* header, unsigned long store_time, unsigned long timestamp,
             unsigned short sequence, unsigned long ssrc);
  // Serves one request; the caller keeps the buffer.
  void handleArqRequest(CBuffer* request);

  uint32_t size() const { return m_size; }
  ArqSendStats stats() const;
  void clear_stats();

 private:
  struct entry {
    CBuffer* data = nullptr;
    CBuffer* header = nullptr;
    uint32_t holdoff_until = 0;
    uint32_t store_time = 0;
    uint32_t timestamp = 0;
    uint32_t sequence = 0;
    uint32_t ssrc = 0;
    bool resent = false;
  };

  void serve(uint16_t sequence);
  void resend(entry& e);
  static void clear(entry& e);

  uint32_t m_retransmitted = 0;
  uint32_t m_missing = 0;
  uint32_t m_max_burst = 0;
  uint32_t m_expected = 0;  // the number that would continue the current run
  uint32_t m_reserved = 0;
  uint32_t m_expired = 0;
  const uint32_t m_size;
  std::vector<entry> m_ring;
  arq_send_handler* const m_handler;
  uint32_t m_holdoff;
  uint32_t m_window;  // ticks
  std::atomic<bool> m_started{false};
  const std::shared_ptr<Ticks> m_ticks;
};

#endif
