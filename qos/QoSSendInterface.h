#ifndef RELAYKEEPER_QOS_QOSSENDINTERFACE_H
#define RELAYKEEPER_QOS_QOSSENDINTERFACE_H

#include <cstdint>
#include <memory>

#include <boost/asio/io_context.hpp>

#include "core/CBufferPool.h"
#include "core/Ticks.h"
#include "core/mutex.h"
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
//
// Owner: the session's sink. Threads: the pump thread (media), I/O pool threads (the
// receiver's messages and retransmission requests), the HTTP thread and the monitor
// (statistics).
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

  uint32_t current_ssrc() EXCLUDES(m_mutex);
  // Half the round trip, taken as signed: the retransmission stores' hold-off.
  static unsigned long rtt_half(const QoSSettings& s) { return static_cast<int32_t>(s.rtt) / 2; }

  // The payload type of a datagram given to queueBuffer. One too short to show a type is
  // taken for a retransmission request, which the store then refuses on its length.
  static uint8_t payload_type_of(const CBuffer* datagram);

  mutex m_mutex;
  uint32_t m_ssrc GUARDED_BY(m_mutex) = 0;
  NetSendStats m_net_stats GUARDED_BY(m_mutex);
  uint32_t m_bytes GUARDED_BY(m_mutex) = 0;
  uint32_t m_snapshot_bytes GUARDED_BY(m_mutex) = 0;
  uint32_t m_snapshot_packets GUARDED_BY(m_mutex) = 0;
  uint32_t m_snapshot_time GUARDED_BY(m_mutex) = 0;  // ms; 0 while no interval has begun
  const std::shared_ptr<Ticks> m_ticks;
  QoSSendHandler* m_handler GUARDED_BY(m_mutex);
  std::shared_ptr<CBufferPool> m_header_pool GUARDED_BY(m_mutex);
  boost::asio::io_context& m_io_service;
  QoSSettings m_qos GUARDED_BY(m_mutex);
  // Rate of the last store built; -1 so the first start builds one.
  int32_t m_max_packet_rate GUARDED_BY(m_mutex) = -1;
};

#endif
