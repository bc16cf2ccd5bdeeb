/*
 * Stamps regular media packets, keeps them for a while and answers retransmission requests from
 * what it kept. FastPut writes the header, hands the packet to the store and then sends it;
 * requests come in through queueBuffer and go to the same store, which has this sender as its
 * handler. start builds the store and the header pool as a pair, so FastPut with a separate header
 * fails until it has run. Both pointers are guarded by m_mutex and copied out before use.
 */
#include "qos/QoSSend.h"

#include <utility>

#include "core/CBuffer.h"
#include "core/LogWriter.h"
#include "core/log_throttle.h"
#include "core/mutex_lock.h"
#include "qos/media_header.h"
#include "transport/RtpHeader.h"

namespace {

constexpr unsigned kHeaderSize = RtpHeader::kSize;
// Header buffers beyond one per ring slot, for packets still on their way out.
constexpr unsigned long kSpareHeaders = 512;

}  // namespace

QoSSend::QoSSend(boost::asio::io_context& io_service, QoSSendHandler* handler)
    : QoSSendInterface(io_service, handler) {
  RK_LOG(1) << "QoSSend::QoSSend()" << std::endl;
}

QoSSend::~QoSSend() {
  // After an earlier stop this finds the store and the pool already null.
  QoSSend::stop();
  RK_LOG(1) << "QoSSend::~QoSSend()" << std::endl;
}

bool QoSSend::FastPut(CBuffer* buffer, unsigned long sequence, unsigned long timestamp,
                      unsigned long store_time, bool separate_header) {
  std::shared_ptr<CArqSend> arq;
  std::shared_ptr<CBufferPool> pool;
  uint32_t ssrc;
  {
    // One lock takes all three together, so a start on another thread cannot pair the old store
    // with the new pool.
    mutex_lock lock(m_mutex);
    arq = m_arq;
    pool = m_header_pool;
    ssrc = m_ssrc;
  }
  CBuffer* header = nullptr;
  if (separate_header) {
    header = pool ? pool->GetBuffer() : nullptr;
    if (!header) {
      RK_LOG_LIMITED(4, "QoSSend::FastPut - no header buffers available") << std::endl;
      // Returns before any add_ref on the packet, so the caller's reference is all there is to
      // release.
      return false;
    }
    header->length = kHeaderSize;
  }
  // The header field and the store both work with 16 bits: sequence 65541 becomes 5.
  const uint16_t seq = static_cast<uint16_t>(sequence);
  write_media_header((header ? header : buffer)->begin(), 0x80, RTP_PT_MEDIA, seq,
                     static_cast<uint32_t>(timestamp), ssrc);
  buffer->add_ref();  // for the sink
  if (!header) {
    // Stored before it is sent, so the packet can be found as soon as the receiver can ask for it;
    // a failed send leaves it stored.
    if (arq) arq->Store(buffer, nullptr, store_time, timestamp, seq, ssrc);
    const bool sent = Send(buffer, nullptr, false);
    if (!sent) {
      RK_LOG(1) << "QoSSend::FastPut failed" << std::endl;
    }
    return sent;
  }
  // The header's count is 1 from the pool, 2 here and 3 once stored. The sink and the release
  // below use up two, which leaves the store's own, or none without a store.
  header->add_ref();  // for the sink
  if (arq) arq->Store(buffer, header, store_time, timestamp, seq, ssrc);
  const bool sent = Send(header, buffer, false);
  header->release();  // our claim from the pool
  if (!sent) {
    RK_LOG(1) << "QoSSend::FastPut with header failed" << std::endl;
  }
  return sent;
}

bool QoSSend::queueBuffer(CBuffer* buffer) {
  const uint8_t type = payload_type_of(buffer);
  if (type != RTP_PT_ARQ) {
    RK_LOG_LIMITED(4, "QoSSend::queueBuffer() - incorrect payload type received PT=")
        << std::hex << unsigned(type) << std::endl;
    buffer->release();
    return false;
  }
  if (std::shared_ptr<CArqSend> arq = stored_arq()) arq->handleArqRequest(buffer);
  buffer->release();
  return true;
}

bool QoSSend::update_qos(const QoSSettings& s) {
  // The settings first, the store second: a start that replaces the store meanwhile builds
  // its new one from these settings, or has published it before the store is looked up.
  QoSSendInterface::update_qos(s);
  if (std::shared_ptr<CArqSend> arq = stored_arq()) {
    // A longer max_latency widens the window but adds no slots; the ring grows only when a start
    // with another rate builds a new one.
    arq->updateQosSettings(rtt_half(s), s.max_latency);
  }
  return true;
}

bool QoSSend::ClearStats() {
  QoSSendInterface::ClearStats();
  if (std::shared_ptr<CArqSend> arq = stored_arq()) arq->clear_stats();
  return true;
}

bool QoSSend::GetArqStats(ArqSendStats* out, unsigned int* second) {
  // Without a store, as before the first start or after stop, the record is all zeros.
  std::shared_ptr<CArqSend> arq = stored_arq();
  *out = arq ? arq->stats() : ArqSendStats();
  if (second) *second = 0;
  return true;
}

bool QoSSend::start(unsigned short max_packet_rate) {
  QoSSendInterface::start(max_packet_rate);
  // What is replaced goes after the lock, with the packets it still keeps.
  std::shared_ptr<CArqSend> replaced_store;
  std::shared_ptr<CBufferPool> replaced_pool;
  // Held from reading m_qos to publishing the new store; update_qos relies on this, so that its
  // settings reach the store one way or the other.
  mutex_lock lock(m_mutex);
  if (max_packet_rate == m_max_packet_rate) return true;
  RK_LOG(1) << "QoSSend::start: max_packet_rate = " << max_packet_rate
            << " m_qos.max_latency=" << m_qos.max_latency << " m_qos.rtt=" << m_qos.rtt
            << std::endl;
  auto arq = std::make_shared<CArqSend>(this, rtt_half(m_qos), m_qos.max_latency,
                                        m_qos.max_latency, max_packet_rate, m_ticks);
  arq->start();
  auto pool = std::make_shared<CBufferPool>(kHeaderSize, 0);
  // A stored packet can hold its header for as long as it keeps its slot, so the pool must cover
  // the whole ring. With 1000 ms at 500 packets/s the ring has 512 slots and the pool 1024
  // headers.
  pool->set_size(arq->size() + kSpareHeaders);
  replaced_store = std::exchange(m_arq, std::move(arq));
  replaced_pool = std::exchange(m_header_pool, std::move(pool));
  m_max_packet_rate = max_packet_rate;
  return true;
}

std::shared_ptr<CArqSend> QoSSend::stored_arq() {
  mutex_lock lock(m_mutex);
  return m_arq;
}

std::shared_ptr<CArqSend> QoSSend::take_stored_arq() {
  mutex_lock lock(m_mutex);
  return std::move(m_arq);
}

bool QoSSend::stop() {
  QoSSendInterface::stop();
  // A request in progress may hold a copy that outlives this one, so the store is told to stop and
  // not merely dropped.
  if (std::shared_ptr<CArqSend> arq = take_stored_arq()) arq->stop();
  return true;
}
