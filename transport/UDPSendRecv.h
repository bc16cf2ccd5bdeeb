#ifndef RELAYKEEPER_TRANSPORT_UDPSENDRECV_H
#define RELAYKEEPER_TRANSPORT_UDPSENDRECV_H

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/system/error_code.hpp>

#include "core/mutex.h"
#include "transport/SendRecvInterface.h"
#include "transport/UDPNetworkHandler.h"

class MulticastNetwork;
class ReplyGate;
class UDPNetwork;

// The server's end of the session-message exchange with one receiver, over one socket of
// the shared network. While started it is registered in the network for the receiver's
// endpoint and gets every datagram from there; one with another SSRC than the session's
// is declined and goes on to the acceptor.
//
// Messages of kind 1 and 2 are kept until answered or 3 s old; kind 1 is re-sent every
// 100 ms and reported to the handler when it expires. Answers to kind-1 requests are kept
// for 3 s so that a repeated request is answered again without the handler. The 100 ms tick
// runs only while a kind-1 message is kept: a kind-2 message or an answer older than 3 s is
// gone when it is looked up, and let go when something new is kept, when a kind-1 request
// comes (before its answer is made), when a tick runs or when the channel stops, so an
// idle session (a keep-alive a second, its answer kept) costs no timer. A kept buffer is in
// wire order and never written again: every sending only reads it. An answer carries the
// SSRC of the request it answers; when the session's SSRC changes (a migration, while
// its request is handled), the old one stays valid for as long as answers are kept, so that
// the repeat of a request whose answer was lost gets that answer.
//
// Owner: the session's sink, through a shared pointer; the network's endpoint map and the
// tick's timer hold it too. Threads: any; the I/O pool's (datagrams, the tick) and those its
// sink calls it from (start, stop, sends, SSRC and endpoint changes).
//
// Locks, in the order they may be taken: receive (one session message at a time), state
// (start and stop), sends (kept messages, the tick's timer and whether it runs), replies
// (kept answers); remote (the peer's endpoint) is a leaf, held only to copy it.
// Handler events other than on_qirx_message and on_qirx_reply run with no lock held.
// send_answer may come from any thread, after the handler's on_qirx_message returned.
class UDPSendRecv : public SendRecvInterface,
                    public std::enable_shared_from_this<UDPSendRecv>,
                    public UDPNetworkHandler {
 public:
  using endpoint = boost::asio::ip::udp::endpoint;

  UDPSendRecv(boost::asio::io_context& io, std::shared_ptr<UDPNetwork> network, endpoint remote,
              unsigned socket_index, bool serialise_receive);
  ~UDPSendRecv() override;

  // Registers the channel for its receiver; numbering starts again at 1. Nothing when
  // already started. false, and not started, when the network has no room for the
  // receiver's endpoint.
  bool start(std::weak_ptr<SendRecvHandler> handler) override;
  // Unregisters the channel (unless another channel has taken its endpoint since), ends
  // the tick and lets go of the kept messages and answers: the endpoint map may hold a
  // stopped channel a long while, and nothing would expire them. Until the next start
  // nothing more is kept.
  void stop() override;
  void setSSRC(uint32_t ssrc) override;

  void getLocalEndpoint(boost::asio::ip::address_v4* address, uint16_t* port) override;
  void getEndpoint(boost::asio::ip::address_v4* address, uint16_t* port) override;
  void setEndpoint(boost::asio::ip::address_v4 address, uint16_t port) override;

  bool send_qirx_message(CBuffer* buf, bool reliable, bool, bool resend, bool flag) override;
  bool send_message(CBuffer* head, CBuffer* payload, bool, bool flag) override;
  // Keeps `answer` as the answer to `request` (header in host order) for repeats of it.
  // Called by the acceptor's handler while the acceptor is still completing the answer:
  // it is sent only once the acceptor has finished it (see ReplyGate).
  void addReply(CBuffer* request, CBuffer* answer) override;
  void send_answer(uint16_t kind, uint32_t seq, uint32_t ssrc, CBuffer* answer) override;

  // A group that is not an IPv4 address and hops above 255 raise, as MulticastNetwork::start.
  bool start_multicast_recv(std::string group, uint16_t port) override;
  bool stop_multicast_recv() override;
  std::shared_ptr<const native_socket> get_native_socket() override;

  bool handleReceive(const boost::system::error_code& error, unsigned bytes, CBuffer* buf,
                     bool failed) override;

  // The 100 ms tick: reports and drops expired messages, drops expired answers, re-sends
  // the kept kind-1 messages and re-arms itself while one is kept. The timer calls it; so
  // may a test.
  void resendSends(const boost::system::error_code& error) EXCLUDES(m_sends_lock);
  // Whether the tick is armed (tests).
  bool ticking() EXCLUDES(m_sends_lock);

 private:
  struct saved_send {
    int64_t time;  // microseconds of the monotonic clock
    CBuffer* buffer;
    bool resend;  // kind 1: re-sent every tick and reported when it expires
  };
  struct saved_reply {
    int64_t time;
    CBuffer* buffer;
    std::shared_ptr<ReplyGate> gate;  // null: complete since it was kept
  };

  // A session message, under the receive lock when the channel serialises them.
  void dispatch(CBuffer* buf);
  void handle_message(CBuffer* buf);
  void answer_message(uint16_t kind, uint32_t seq, uint32_t ssrc, CBuffer* buf);
  // Whether a datagram with this SSRC belongs to the session: the session's SSRC (any, while
  // it is 0), or the one it replaced less than 3 s ago.
  bool accepts(uint32_t ssrc) EXCLUDES(m_state_lock);
  // Keeps a sent message (header in wire order) under its msg_seq.
  void saveSend(CBuffer* buf, uint32_t seq, bool resend) EXCLUDES(m_sends_lock);
  // Ends the keeping of the message an answer with this msg_seq answers; false: none kept.
  bool removeSend(uint32_t seq) EXCLUDES(m_sends_lock);
  bool saveReply(CBuffer* answer, uint32_t seq, std::shared_ptr<ReplyGate> gate)
      EXCLUDES(m_replies_lock);
  // Lets go of the expired answers, then answers a repeated request from the kept ones;
  // false when none is kept for seq.
  bool resendReply(uint32_t seq) EXCLUDES(m_replies_lock);
  // Takes the expired messages out (kind 1 into failed, the others released) and the kind-1
  // messages still kept into resend.
  void expire_sends(int64_t now, std::vector<CBuffer*>& failed, std::vector<CBuffer*>& resend)
      REQUIRES(m_sends_lock);
  // Whether a kind-1 message is kept.
  bool resend_kept() const REQUIRES(m_sends_lock);
  // Lets go of the expired kind-2 messages; kind 1 waits for the tick, which reports it.
  void drop_expired_kind_two(int64_t now) REQUIRES(m_sends_lock);
  // Lets go of the expired answers.
  void expire_replies(int64_t now) REQUIRES(m_replies_lock);
  void report_failed(const std::vector<CBuffer*>& failed);
  // Arms the tick.
  void arm_timer() REQUIRES(m_sends_lock);
  // Arms the tick unless it runs.
  void tick_from_now() REQUIRES(m_sends_lock);
  bool transmit(CBuffer* head, CBuffer* payload, bool flag) EXCLUDES(m_remote_lock);
  endpoint remote() const EXCLUDES(m_remote_lock);

  mutex m_receive_lock ACQUIRED_BEFORE(m_state_lock);
  mutex m_state_lock ACQUIRED_BEFORE(m_sends_lock);
  mutex m_sends_lock ACQUIRED_BEFORE(m_replies_lock);
  mutex m_replies_lock ACQUIRED_BEFORE(m_remote_lock);
  mutable mutex m_remote_lock;
  boost::asio::io_context& m_io;
  const std::shared_ptr<UDPNetwork> m_network;
  std::shared_ptr<MulticastNetwork> m_multicast GUARDED_BY(m_state_lock);
  uint32_t m_previous_ssrc GUARDED_BY(m_state_lock) = 0;
  int64_t m_previous_until GUARDED_BY(m_state_lock) = 0;  // microseconds
  boost::asio::steady_timer m_resend_timer GUARDED_BY(m_sends_lock);
  bool m_ticking GUARDED_BY(m_sends_lock) = false;  // a tick is armed
  endpoint m_remote GUARDED_BY(m_remote_lock);
  const bool m_serialise_receive;
  std::atomic<bool> m_started{false};
  std::atomic<uint32_t> m_next_seq{0};
  const unsigned m_socket_index;
  std::map<int32_t, saved_send> m_kept_sends GUARDED_BY(m_sends_lock);
  std::map<int32_t, saved_reply> m_kept_replies GUARDED_BY(m_replies_lock);
  // Stopped since the last start: nothing more is kept. One flag under each lock, both
  // written together by start and stop, so a keeper reads the one under the lock it holds.
  bool m_sends_ended GUARDED_BY(m_sends_lock) = false;
  bool m_replies_ended GUARDED_BY(m_replies_lock) = false;
};

#endif
