#ifndef RELAYKEEPER_QOS_QOSSEND_H
#define RELAYKEEPER_QOS_QOSSEND_H

#include <memory>

#include "qos/CArqSend.h"
#include "qos/QoSSendInterface.h"

// The regular QoS sender: it stamps every packet with the media header (payload type 86),
// keeps it in its retransmission store for the latency window and answers the receiver's
// requests from there (payload type 88).
//
// Owner and threads: those of QoSSendInterface; its store is m_mutex's too.
class QoSSend : public QoSSendInterface {
 public:
  QoSSend(boost::asio::io_context& io_service, QoSSendHandler* handler);
  ~QoSSend() override;

  // Stamps, stores and sends the buffer; the caller keeps its own reference. With
  // separate_header the header goes into a 12-byte buffer of its own, sent ahead of the
  // packet; otherwise into the packet's first 12 bytes.
  bool FastPut(CBuffer* buffer, unsigned long sequence, unsigned long timestamp,
               unsigned long store_time, bool separate_header) override;
  // Takes the receiver's retransmission requests; releases every buffer.
  bool queueBuffer(CBuffer* buffer) override;
  bool update_qos(const QoSSettings& s) override;
  bool ClearStats() override;
  bool GetArqStats(ArqSendStats* out, unsigned int* second) override;
  // A new store and header pool only when the packet rate differs from the last start's.
  bool start(unsigned short max_packet_rate) override;
  bool stop() override;

 private:
  // The store, copied or taken out under the lock and used without it.
  std::shared_ptr<CArqSend> stored_arq() EXCLUDES(m_mutex);
  std::shared_ptr<CArqSend> take_stored_arq() EXCLUDES(m_mutex);

  std::shared_ptr<CArqSend> m_arq GUARDED_BY(m_mutex);
};

#endif
