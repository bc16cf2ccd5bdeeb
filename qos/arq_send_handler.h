#ifndef RELAYKEEPER_QOS_ARQ_SEND_HANDLER_H
#define RELAYKEEPER_QOS_ARQ_SEND_HANDLER_H

class CBuffer;

// What a retransmission store calls to send one of its packets again. It hands over one
// reference to each buffer it passes.
class arq_send_handler {
 public:
  virtual bool arq_retransmit(CBuffer* head, CBuffer* data) = 0;

 protected:
  // Never deleted through this interface.
  ~arq_send_handler() = default;
};

#endif
