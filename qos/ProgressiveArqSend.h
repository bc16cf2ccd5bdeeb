#ifndef RELAYKEEPER_QOS_PROGRESSIVEARQSEND_H
#define RELAYKEEPER_QOS_PROGRESSIVEARQSEND_H

#include <atomic>
#include <cstdint>
#include <memory>

#include "core/Ticks.h"
#include "qos/progressive_arq_send_handler.h"

class CBuffer;

// Retransmission responder of the progressive sender. It keeps no packets: it reads the
// receiver's requests and hands each requested sequence number, in the receiver's order,
// back to its sender to be read again. Its counters rely on the sink's lock, under which
// every request and every statistics read runs; only start and stop may come from elsewhere.
//
// Owner: its ProgressiveQoSSend. Threads: those that hold the sink's lock (an I/O pool thread
// with a request, the pages' and the monitor's statistics); start and stop from the
// sender's own start and stop.
class ProgressiveArqSend : public std::enable_shared_from_this<ProgressiveArqSend> {
 public:
  ProgressiveArqSend(progressive_arq_send_handler* handler, unsigned long rtt_half,
                     unsigned short max_packet_rate, std::shared_ptr<Ticks> ticks,
                     unsigned int ssrc);
  virtual ~ProgressiveArqSend();

  ProgressiveArqSend(const ProgressiveArqSend&) = delete;
  ProgressiveArqSend& operator=(const ProgressiveArqSend&) = delete;

  bool start();
  bool stop();

  // Serves one request; the caller keeps the buffer.
  void handleArqRequest(CBuffer* request);

  uint32_t max_burst() const { return m_max_burst; }
  void clear_max_burst() { m_max_burst = 0; }

 private:
  uint32_t m_max_burst = 0;
  uint32_t m_expected = 0;  // the number that would continue the current run
  progressive_arq_send_handler* const m_handler;
  std::atomic<bool> m_started{false};
  const uint32_t m_ssrc;  // the sender's SSRC when this responder was made
  const std::shared_ptr<Ticks> m_ticks;
};

#endif
