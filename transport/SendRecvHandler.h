#ifndef RELAYKEEPER_TRANSPORT_SENDRECVHANDLER_H
#define RELAYKEEPER_TRANSPORT_SENDRECVHANDLER_H

class CBuffer;

// The user of a session channel: the events the channel reports. Every buffer passed in
// comes with one reference, which the handler releases (or hands back as its answer).
//
// The channel holds its handler only weakly and locks it for each event, so an event may
// still arrive on an I/O thread shortly after the channel was stopped; the handler is
// alive for the whole call.
class SendRecvHandler {
 public:
  enum SR_SendError {
    SR_NO_REPLY = 0,     // a re-sent message got no answer within 3 s
    SR_RECV_FAILED = 2,  // the network flagged a receive as failed
    SR_FLOOD = 3,        // the send path is flooded
  };

  // A datagram whose payload type is not a session message (media, retransmission requests).
  virtual void on_message(CBuffer* buf) = 0;
  // A session message of kind 0, 1, 2 or above 4. The result is the answer (its session
  // message from byte 12 on, length set), or null for none; the channel writes its header.
  virtual CBuffer* on_qirx_message(CBuffer* buf) = 0;
  // An answer that matched a message the channel kept.
  virtual void on_qirx_reply(CBuffer* buf) = 0;
  // A kept message that went unanswered; buf is that message, header in wire order.
  virtual void on_send_failed(CBuffer* buf, SR_SendError error) = 0;
  virtual void on_recv_failed(SR_SendError error) {}
  // Not called by the channel; sinks hand out their buffers through it.
  virtual CBuffer* on_sendrecv_need_buffer() = 0;

 protected:
  ~SendRecvHandler() = default;
};

#endif
