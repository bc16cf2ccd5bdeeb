/*
 * Sends download packets under a 25-bit sequence number and routes the receiver's retransmission
 * requests to the data provider. A request enters through queueBuffer, goes to the responder and
 * comes back through give_late_data, one number at a time. Until start has built a responder,
 * requests are released unanswered. The responder and provider pointers are copied under m_mutex
 * and used after it is let go.
 */
#include "qos/ProgressiveQoSSend.h"

#include <utility>

#include "core/CBuffer.h"
#include "core/LogWriter.h"
#include "core/log_throttle.h"
#include "core/mutex_lock.h"
#include "qos/media_header.h"
#include "transport/RtpHeader.h"

ProgressiveQoSSend::ProgressiveQoSSend(boost::asio::io_context& io_service,
                                       QoSSendHandler* handler)
    : QoSSendInterface(io_service, handler) {
  RK_LOG(1) << "ProgressiveQoSSend::ProgressiveQoSSend()" << std::endl;
}

ProgressiveQoSSend::~ProgressiveQoSSend() {
  if (m_arq) m_arq->stop();
  m_arq.reset();
  RK_LOG(1) << "ProgressiveQoSSend::~ProgressiveQoSSend()" << std::endl;
}

bool ProgressiveQoSSend::FastPut(CBuffer* buffer, unsigned long sequence, unsigned long,
                                 unsigned long timestamp, bool) {
  const uint32_t ssrc = current_ssrc();
  // 25-bit number: bits 16-23 in byte 0, bit 24 as the marker bit of byte 1.
  const uint8_t byte0 = static_cast<uint8_t>(sequence >> 16);
  // Sequence 0x1234567 gives 0x23 in byte 0, 0x80 | 97 = 0xE1 here and 0x4567 in the 16-bit field.
  const uint8_t byte1 = static_cast<uint8_t>(((sequence >> 24) & 1) << 7) | RTP_PT_PROGRESSIVE;
  write_media_header(buffer->begin(), byte0, byte1, static_cast<uint16_t>(sequence),
                     static_cast<uint32_t>(timestamp), ssrc);
  // Send gives the buffer away whatever its result, so this reference is the one used up and the
  // caller's stays.
  buffer->add_ref();
  return Send(buffer, nullptr, false);
}

bool ProgressiveQoSSend::queueBuffer(CBuffer* buffer) {
  const uint8_t type = payload_type_of(buffer);
  if (type != RTP_PT_ARQ) {
    RK_LOG_LIMITED(4, "ProgressiveQoSSend::queueBuffer() - incorrect payload type received PT=")
        << std::hex << unsigned(type) << std::endl;
    buffer->release();
    return false;
  }
  // The local shared_ptr keeps the responder alive through the call, even if stop takes it out
  // meanwhile.
  if (std::shared_ptr<ProgressiveArqSend> arq = stored_arq()) arq->handleArqRequest(buffer);
  buffer->release();
  return true;
}

bool ProgressiveQoSSend::set_old_data_provider(old_data_provider* provider) {
  mutex_lock lock(m_mutex);
  m_old_data_provider = provider;
  return true;
}

CBuffer* ProgressiveQoSSend::give_late_data(unsigned long sequence) {
  old_data_provider* provider;
  {
    // The lock covers just the copy, so a slow read by the provider does not hold up other users
    // of m_mutex.
    mutex_lock lock(m_mutex);
    provider = m_old_data_provider;
  }
  return provider ? provider->give_late_data(sequence) : nullptr;
}

bool ProgressiveQoSSend::ClearStats() {
  QoSSendInterface::ClearStats();
  if (std::shared_ptr<ProgressiveArqSend> arq = stored_arq()) arq->clear_max_burst();
  return true;
}

bool ProgressiveQoSSend::GetArqStats(ArqSendStats* out, unsigned int* second) {
  *out = ArqSendStats();
  if (std::shared_ptr<ProgressiveArqSend> arq = stored_arq()) {
    // The other counters stay 0, since no packets are kept here that could be missing or expired.
    out->max_burst = arq->max_burst();
  }
  if (second) *second = 0;
  return true;
}

bool ProgressiveQoSSend::start(unsigned short max_packet_rate) {
  QoSSendInterface::start(max_packet_rate);
  std::shared_ptr<ProgressiveArqSend> replaced;  // dropped after the lock, unstopped
  // Declared after `replaced`, so it is destroyed first and the old responder goes once the mutex
  // is free.
  mutex_lock lock(m_mutex);
  if (max_packet_rate == m_max_packet_rate) return true;
  // m_ssrc is read directly because the lock is already held; current_ssrc would take it a second
  // time.
  replaced = std::exchange(m_arq, std::make_shared<ProgressiveArqSend>(
                                      this, rtt_half(m_qos), max_packet_rate, m_ticks, m_ssrc));
  m_arq->start();
  m_max_packet_rate = max_packet_rate;
  return true;
}

std::shared_ptr<ProgressiveArqSend> ProgressiveQoSSend::stored_arq() {
  mutex_lock lock(m_mutex);
  return m_arq;
}

std::shared_ptr<ProgressiveArqSend> ProgressiveQoSSend::take_stored_arq() {
  mutex_lock lock(m_mutex);
  // The move leaves m_arq null, so later requests find no responder and a second stop has nothing
  // to stop.
  return std::move(m_arq);
}

bool ProgressiveQoSSend::stop() {
  // Clears the sink first: a request still being served can then start no new send, as Send just
  // releases the buffers.
  QoSSendInterface::stop();
  if (std::shared_ptr<ProgressiveArqSend> arq = take_stored_arq()) arq->stop();
  return true;
}

bool ProgressiveQoSSend::arq_retransmit(CBuffer* head, CBuffer* data) {
  CBuffer* const packet = data ? data : head;
  if (!packet) return false;
  if (data && head) head->release();
  // Bytes 8 to 11 of the RTP header hold the SSRC, which SetSSRC may have changed since the packet
  // was first stamped.
  byte_order::store(packet->begin() + 8, current_ssrc());
  return Send(packet, nullptr, true);
}
