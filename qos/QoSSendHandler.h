#ifndef RELAYKEEPER_QOS_QOSSENDHANDLER_H
#define RELAYKEEPER_QOS_QOSSENDHANDLER_H

class CBuffer;

// The sink behind a QoS sender: every packet the sender puts out leaves through it.
class QoSSendHandler {
 public:
  // Sends the packet and takes over both buffers (head may be the whole packet, payload
  // null), whatever the result.
  virtual bool qos_packet_ready(CBuffer* head, CBuffer* payload, bool retransmission) = 0;
  // A buffer from the sink's pool.
  virtual CBuffer* get_qos_buffer() = 0;

 protected:
  // Never deleted through this interface.
  ~QoSSendHandler() = default;
};

#endif
