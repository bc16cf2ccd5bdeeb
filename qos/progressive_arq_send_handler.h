#ifndef RELAYKEEPER_QOS_PROGRESSIVE_ARQ_SEND_HANDLER_H
#define RELAYKEEPER_QOS_PROGRESSIVE_ARQ_SEND_HANDLER_H

class CBuffer;

// The progressive sender as its retransmission responder sees it: the responder keeps no
// packets, it asks for each requested one again.
class progressive_arq_send_handler {
 public:
  virtual bool arq_retransmit(CBuffer* head, CBuffer* data) = 0;
  virtual CBuffer* give_late_data(unsigned long sequence) = 0;

 protected:
  // Never deleted through this interface.
  ~progressive_arq_send_handler() = default;
};

#endif
