#include "qos/QoSSendInterface.h"

#include "core/CBuffer.h"
#include "core/LogWriter.h"
#include "core/TimeUtils.h"
#include "core/mutex_lock.h"
#include "transport/RtpHeader.h"

namespace {

constexpr uint32_t kMediaClockRate = 90000;
constexpr uint32_t kStatsIntervalMs = 1000;

void release_all(CBuffer* head, CBuffer* payload) {
  if (head) head->release();
  if (payload) payload->release();
}

// Per-second rate of a counter that moved by `delta` units in `elapsed_ms`, with `scale`
// turning units per millisecond into the reported unit. The difference is taken as signed,
// so a counter that went back (reset by a restart) gives 0, not a huge rate.
uint32_t rate(uint32_t now, uint32_t then, int64_t scale, uint32_t elapsed_ms) {
  const int64_t delta = static_cast<int32_t>(now - then);
  if (delta <= 0) return 0;
  return static_cast<uint32_t>(delta * scale / static_cast<int64_t>(elapsed_ms));
}

}  // namespace

QoSSendInterface::QoSSendInterface(boost::asio::io_context& io_service, QoSSendHandler* handler)
    : m_ticks(std::make_shared<Ticks>(kMediaClockRate)),
      m_handler(handler),
      m_io_service(io_service) {
  QoSSendInterface::ClearStats();
}

QoSSendInterface::~QoSSendInterface() = default;

void QoSSendInterface::SetSSRC(unsigned long ssrc) {
  mutex_lock lock(m_mutex);
  m_ssrc = static_cast<uint32_t>(ssrc);
}

uint32_t QoSSendInterface::current_ssrc() {
  mutex_lock lock(m_mutex);
  return m_ssrc;
}

uint8_t QoSSendInterface::payload_type_of(const CBuffer* datagram) {
  if (datagram->length < 2) return RTP_PT_ARQ;
  return RtpHeader(datagram->begin()).payload_type();
}

bool QoSSendInterface::arq_retransmit(CBuffer* head, CBuffer* data) {
  const bool sent = Send(head, data, true);
  if (!sent) {
    RK_LOG(1) << "QoSSendInterface::arq_retransmit failed" << std::endl;
  }
  return sent;
}

bool QoSSendInterface::Send(CBuffer* head, CBuffer* payload, bool retransmission) {
  QoSSendHandler* handler;
  {
    mutex_lock lock(m_mutex);
    handler = m_handler;
  }
  if (!handler) {
    release_all(head, payload);
    RK_LOG(1) << "QoSSendInterface::Send - m_handler == NULL" << std::endl;
    return true;
  }
  // The lengths are read before the sink takes the buffers: it may release them at once.
  const uint32_t bytes = (head ? head->length : 0) + (payload ? payload->length : 0);
  if (!handler->qos_packet_ready(head, payload, retransmission)) {
    RK_LOG(1) << "QoSSendInterface::Send - m_handler->qos_packet_ready() failed" << std::endl;
    return false;
  }
  CountSent(bytes);
  return true;
}

void QoSSendInterface::CountSent(uint32_t bytes) {
  mutex_lock lock(m_mutex);
  if (m_net_stats.packets == 0) {
    m_snapshot_bytes = 0;
    m_snapshot_packets = 0;
    m_snapshot_time = Utils::TimeUtils::getTickCount();
  }
  ++m_net_stats.packets;
  m_bytes += bytes + kIpUdpOverhead;
}

bool QoSSendInterface::queueBuffer(CBuffer* buffer) {
  buffer->release();
  return true;
}

bool QoSSendInterface::configure_qos(const QoSSettings& s) {
  mutex_lock lock(m_mutex);
  m_qos = s;
  return true;
}

bool QoSSendInterface::update_qos(const QoSSettings& s) {
  return QoSSendInterface::configure_qos(s);
}

bool QoSSendInterface::query_qos(QoSSettings& s) {
  mutex_lock lock(m_mutex);
  s = m_qos;
  return true;
}

bool QoSSendInterface::set_old_data_provider(old_data_provider*) { return false; }

bool QoSSendInterface::update_received_bitrate(int) { return false; }

bool QoSSendInterface::ClearStats() {
  mutex_lock lock(m_mutex);
  m_net_stats = NetSendStats();
  return true;
}

bool QoSSendInterface::GetNetStats(NetSendStats* out) {
  mutex_lock lock(m_mutex);
  // Rates are averages over at least one second, recomputed only when asked.
  const uint32_t now = Utils::TimeUtils::getTickCount();
  const uint32_t elapsed = now - m_snapshot_time;
  const bool due = m_snapshot_time != 0 && elapsed >= kStatsIntervalMs;
  if (due) {
    m_net_stats.bitrate = rate(m_bytes, m_snapshot_bytes, 8000, elapsed);
    m_net_stats.packet_rate = rate(m_net_stats.packets, m_snapshot_packets, 1000, elapsed);
    m_snapshot_bytes = m_bytes;
    m_snapshot_packets = m_net_stats.packets;
    m_snapshot_time = now;
  }
  // A count, not a rate: always the current one.
  m_net_stats.kbytes = m_bytes / 1000;
  *out = m_net_stats;
  return due;
}

void QoSSendInterface::PeekNetStats(NetSendStats* out) {
  mutex_lock lock(m_mutex);
  *out = m_net_stats;
  out->kbytes = m_bytes / 1000;
}

bool QoSSendInterface::start(unsigned short) {
  mutex_lock lock(m_mutex);
  m_bytes = 0;
  return true;
}

bool QoSSendInterface::stop() {
  std::shared_ptr<CBufferPool> pool;  // let go after the lock
  mutex_lock lock(m_mutex);
  m_handler = nullptr;
  m_bytes = 0;
  pool.swap(m_header_pool);
  return true;
}
