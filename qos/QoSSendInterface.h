#ifndef RELAYKEEPER_QOS_QOSSENDINTERFACE_H
#define RELAYKEEPER_QOS_QOSSENDINTERFACE_H

#include <cstdint>
#include <memory>
#include <mutex>

#include <boost/asio/io_context.hpp>

#include "core/CBufferPool.h"
#include "core/Ticks.h"
#include "qos/ArqSendStats.h"
#include "qos/NetSendStats.h"
#include "qos/QoSSettings.h"
#include "qos/QoSSendHandler.h"
#include "qos/arq_send_handler.h"
#include "qos/old_data_provider.h"

class CBuffer;

// The QoS sender of one client session, base of the progressive and the regular sender.
// It owns no socket and no thread: packets leave through the sink (QoSSendHandler), and the
// sender counts them and turns the counts into rates when asked.
//
// The sink calls most operations under its own lock; `start` (from the sink's source_ready)
// and `query_qos` (from the server's pages and monitor) come without it. So every field here
// and in the derived senders' own fields is guarded by m_mutex, which is never held while the
// sink or a provider is called. The retransmission stores behind m_arq keep to the sink's lock.
class QoSSendInterface : public std::enable_shared_from_this<QoSSendInterface>,
                         public arq_send_handler {
 public:
  QoSSendInterface(boost::asio::io_context& io_service, QoSSendHandler* handler);
  virtual ~QoSSendInterface();

  QoSSendInterface(const QoSSendInterface&) = delete;
  QoSSendInterface& operator=(const QoSSendInterface&) = delete;

  void SetSSRC(unsigned long ssrc);

  // Sends a stored packet again; takes over both buffers.
  bool arq_retransmit(CBuffer* head, CBuffer* data) override;
  // Hands the packet to the sink, which takes over both buffers (payload may be null).
  virtual bool Send(CBuffer* head, CBuffer* payload, bool retransmission);
  // Counts a datagram of `bytes` that the sink sent on its own (the media and late packets
  // of a download session leave by its direct send), as Send counts those it hands over.
  void CountSent(uint32_t bytes);
  virtual bool FastPut(CBuffer* buffer, unsigned long sequence, unsigned long, unsigned long,
                       bool) = 0;
  // A datagram of the session that is not a session message; the sender releases it.
  virtual bool queueBuffer(CBuffer* buffer);
  virtual bool configure_qos(const QoSSettings& s);
  virtual bool update_qos(const QoSSettings& s);
  virtual bool query_qos(QoSSettings& s);
  virtual bool set_old_data_provider(old_data_provider* provider);
  virtual bool update_received_bitrate(int);
  virtual bool ClearStats();
  // True when the rates were recomputed, false when the last record was only copied out.
  virtual bool GetNetStats(NetSendStats* out);
  // The record as it stands, without recomputing the rates or moving the interval: the
  // counts current, the rates those of the last GetNetStats.
  void PeekNetStats(NetSendStats* out);
  virtual bool GetArqStats(ArqSendStats* out, unsigned int* second) = 0;
  virtual bool start(unsigned short max_packet_rate);
  virtual bool stop();

 protected:
  // IPv4 and UDP headers, counted with every packet.
  static constexpr uint32_t kIpUdpOverhead = 28;

  uint32_t current_ssrc();
  // Half the round trip, taken as signed: the retransmission stores' hold-off.
  static unsigned long rtt_half(const QoSSettings& s) { return static_cast<int32_t>(s.rtt) / 2; }

  // A copy of, or the whole of, a pointer that m_mutex guards.
  template <class T>
  std::shared_ptr<T> locked_copy(const std::shared_ptr<T>& p) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return p;
  }
  template <class T>
  std::shared_ptr<T> locked_take(std::shared_ptr<T>& p) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return std::move(p);
  }
  // The payload type of a datagram given to queueBuffer. One too short to show a type is
  // taken for a retransmission request, which the store then refuses on its length.
  static uint8_t payload_type_of(const CBuffer* datagram);

  uint32_t m_ssrc = 0;
  NetSendStats m_net_stats;
  uint32_t m_bytes = 0;
  uint32_t m_snapshot_bytes = 0;
  uint32_t m_snapshot_packets = 0;
  uint32_t m_snapshot_time = 0;  // ms; 0 while no interval has begun
  const std::shared_ptr<Ticks> m_ticks;
  std::mutex m_mutex;
  QoSSendHandler* m_handler;
  std::shared_ptr<CBufferPool> m_header_pool;
  boost::asio::io_context& m_io_service;
  QoSSettings m_qos;
  int32_t m_max_packet_rate = -1;  // rate of the last store built; -1 so the first start builds one
};

#endif
