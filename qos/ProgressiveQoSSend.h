#ifndef RELAYKEEPER_QOS_PROGRESSIVEQOSSEND_H
#define RELAYKEEPER_QOS_PROGRESSIVEQOSSEND_H

#include <memory>

#include "qos/ProgressiveArqSend.h"
#include "qos/QoSSendInterface.h"
#include "qos/progressive_arq_send_handler.h"

// The QoS sender of every download session. It keeps no copy of what it sends: each
// sequence number the receiver asks for again goes back to the session's old_data_provider,
// which reads the packet again and sends it ahead of new data.
//
// Owner and threads: those of QoSSendInterface; its responder and provider are m_mutex's too.
class ProgressiveQoSSend : public QoSSendInterface, public progressive_arq_send_handler {
 public:
  ProgressiveQoSSend(boost::asio::io_context& io_service, QoSSendHandler* handler);
  ~ProgressiveQoSSend() override;

  // Writes the progressive media header (25-bit sequence number, payload type 97) and sends
  // the buffer; the caller keeps its own reference.
  bool FastPut(CBuffer* buffer, unsigned long sequence, unsigned long, unsigned long timestamp,
               bool) override;
  // Takes the receiver's retransmission requests; releases every buffer.
  bool queueBuffer(CBuffer* buffer) override;
  bool set_old_data_provider(old_data_provider* provider) override;
  bool ClearStats() override;
  bool GetArqStats(ArqSendStats* out, unsigned int* second) override;
  // A new responder only when the packet rate differs from the last start's.
  bool start(unsigned short max_packet_rate) override;
  bool stop() override;

  // Re-sends a packet that already carries its header: data, with head released unused; or,
  // when data is null, head itself (the one-buffer form of a retransmission store).
  bool arq_retransmit(CBuffer* head, CBuffer* data) override;
  CBuffer* give_late_data(unsigned long sequence) override;

 private:
  // The responder, copied or taken out under the lock and used without it.
  std::shared_ptr<ProgressiveArqSend> stored_arq() EXCLUDES(m_mutex);
  std::shared_ptr<ProgressiveArqSend> take_stored_arq() EXCLUDES(m_mutex);

  std::shared_ptr<ProgressiveArqSend> m_arq GUARDED_BY(m_mutex);
  old_data_provider* m_old_data_provider GUARDED_BY(m_mutex) = nullptr;
};

#endif
