/*
 * Carries one session's messages and media between a handler and one remote endpoint over a shared
 * UDPNetwork. Reliable messages are numbered and kept until a matching reply arrives, and a 100 ms
 * timer sends the re-sendable ones again or reports them as failed. Incoming datagrams enter at
 * handleReceive, which passes session messages through dispatch to handle_message and other
 * payloads straight to the handler. Answers to re-sendable requests are kept as well, so that a
 * repeated request gets the same answer without another handler call. Where these locks nest, the
 * order is state, sends, replies.
 */
#include "transport/UDPSendRecv.h"

#include <algorithm>
#include <chrono>

#include "core/CBuffer.h"
#include "core/LogWriter.h"
#include "core/TimeUtils.h"
#include "core/byte_order.h"
#include "core/log_throttle.h"
#include "core/mutex_lock.h"
#include "transport/MulticastNetwork.h"
#include "transport/ReplyGate.h"
#include "transport/RtpHeader.h"
#include "transport/UDPNetwork.h"

namespace {

// With a tick of 100 ms and entries kept for 3 s, an unanswered kind-1 message goes out again
// about 30 times before it is reported as failed.
constexpr auto kTick = std::chrono::milliseconds(100);
constexpr int64_t kKeepUs = 3000000;

int64_t now_us() { return Utils::TimeUtils::queryPerformanceCounter(); }

// The limit itself still counts as valid: an entry kept at 1000000 is good at 4000000 and expired
// at 4000001.
bool expired(int64_t kept, int64_t now) { return kept + kKeepUs < now; }

// Kept entries are ordered by msg_seq taken as a signed number.
int32_t key(uint32_t seq) { return static_cast<int32_t>(seq); }

void release_all(const std::vector<CBuffer*>& buffers) {
  for (CBuffer* b : buffers) b->release();
}

}  // namespace

UDPSendRecv::UDPSendRecv(boost::asio::io_context& io, std::shared_ptr<UDPNetwork> network,
                         endpoint remote, unsigned socket_index, bool serialise_receive)
    : m_io(io),
      m_network(std::move(network)),
      m_resend_timer(io),
      m_remote(remote),
      m_serialise_receive(serialise_receive),
      m_socket_index(socket_index) {
  RK_LOG(1) << "UDPSendRecv::UDPSendRecv" << std::endl;
}

// stop() needs shared_from_this, which no longer works here, so the destructor only lets go of
// what is still kept, such as messages saved before a start that never came.
UDPSendRecv::~UDPSendRecv() {
  RK_LOG(1) << "UDPSendRecv::~UDPSendRecv" << std::endl;
  for (auto& entry : m_kept_sends) entry.second.buffer->release();
  for (auto& entry : m_kept_replies) entry.second.buffer->release();
  // A receiver left running would keep its socket and its reads for good.
  if (m_multicast) m_multicast->stop();
}

// When already started, returns true and leaves the current handler in place. The channel must be
// owned by a shared pointer, since the network and the timer are each given one.
bool UDPSendRecv::start(std::weak_ptr<SendRecvHandler> handler) {
  mutex_lock state(m_state_lock);
  if (m_started.load()) return true;
  // Registered first: until started, whatever the network routes here goes on to its
  // acceptor, and a channel that cannot be registered would never hear its receiver.
  if (m_network && !m_network->addHandler(remote(), shared_from_this())) return false;
  SendRecvInterface::start(std::move(handler));
  m_next_seq.store(0);
  m_started.store(true);
  mutex_lock sends(m_sends_lock);
  m_sends_ended = false;
  {
    mutex_lock replies(m_replies_lock);
    m_replies_ended = false;
  }
  // A kind-1 message kept before the start is re-sent from now on.
  m_ticking = false;
  // A send may have armed the timer since m_started was set. Arming it again cancels that wait,
  // whose completion then ends at the error check in resendSends.
  if (resend_kept()) arm_timer();
  return true;
}

void UDPSendRecv::stop() {
  RK_LOG(1) << "UDPSendRecv::stop()" << std::endl;
  mutex_lock state(m_state_lock);
  if (!m_started.load()) return;
  SendRecvInterface::stop();
  m_started.store(false);
  // Buffers are collected under the locks and released after both are free.
  std::vector<CBuffer*> kept;
  {
    mutex_lock sends(m_sends_lock);
    m_resend_timer.cancel();
    m_ticking = false;
    // A send or an answer that races with the stop must not be kept once the maps are emptied:
    // saveSend and saveReply check these flags under the same locks and keep nothing until the
    // next start.
    m_sends_ended = true;
    mutex_lock replies(m_replies_lock);
    m_replies_ended = true;
    for (auto& entry : m_kept_sends) kept.push_back(entry.second.buffer);
    for (auto& entry : m_kept_replies) kept.push_back(entry.second.buffer);
    m_kept_sends.clear();
    m_kept_replies.clear();
  }
  release_all(kept);
  if (m_network) m_network->removeHandler(remote(), shared_from_this());
}

// The session's SSRC and its multicast receiver's copy change together under the state
// lock, so a receiver installed meanwhile never keeps an older SSRC.
void UDPSendRecv::setSSRC(uint32_t ssrc) {
  mutex_lock state(m_state_lock);
  const uint32_t before = getSSRC();
  // Datagrams already on their way still carry the old SSRC, so accepts takes it for 3 s more.
  // Only the latest one is remembered: after changes from 5 to 6 and then to 7, 6 is still
  // accepted and 5 is refused.
  if (before != 0 && before != ssrc) {
    m_previous_ssrc = before;
    m_previous_until = now_us() + kKeepUs;
  }
  SendRecvInterface::setSSRC(ssrc);
  if (m_multicast) m_multicast->setSSRC(ssrc);
}

// While no SSRC is set (0), every datagram is accepted.
bool UDPSendRecv::accepts(uint32_t ssrc) {
  const uint32_t current = getSSRC();
  if (current == 0 || ssrc == current) return true;
  // Another SSRC is rare (a migration's change, a stranger): worth the lock.
  mutex_lock state(m_state_lock);
  // The current SSRC is read again because setSSRC may have replaced it between the first look and
  // taking the lock.
  return ssrc == getSSRC() || (ssrc == m_previous_ssrc && now_us() <= m_previous_until);
}

void UDPSendRecv::getLocalEndpoint(boost::asio::ip::address_v4*, uint16_t* port) {
  if (port) *port = m_network ? m_network->getPort(static_cast<int>(m_socket_index)) : 0;
}

// The remote must be an IPv4 endpoint, as to_v4 throws for any other. Either output may be null.
void UDPSendRecv::getEndpoint(boost::asio::ip::address_v4* address, uint16_t* port) {
  const endpoint r = remote();
  if (address) *address = r.address().to_v4();
  if (port) *port = r.port();
}

void UDPSendRecv::setEndpoint(boost::asio::ip::address_v4 address, uint16_t port) {
  mutex_lock state(m_state_lock);
  const endpoint next(address, port);
  endpoint previous;
  {
    // This lock covers only the swap, so remote() does not wait for the network calls below.
    mutex_lock lock(m_remote_lock);
    previous = m_remote;
    m_remote = next;
  }
  if (!m_network) return;
  // Removal comes first so that setting the same endpoint again leaves it registered; in the other
  // order the removal would take away the registration just made.
  m_network->removeHandler(previous, shared_from_this());
  m_network->addHandler(next, shared_from_this());
}

// Takes over the caller's reference to buf, whatever the result.
bool UDPSendRecv::send_qirx_message(CBuffer* buf, bool reliable, bool, bool resend, bool flag) {
  if (!buf) return false;
  const uint16_t kind = !reliable ? MSG_ONE_WAY : resend ? MSG_REQUEST_RESEND : MSG_REQUEST;
  // fetch_add returns the old value, so the first message after a start gets 0 + 1 = 1.
  const uint32_t seq = m_next_seq.fetch_add(1) + 1;
  RtpHeader header(buf);
  header.set_session(kind, seq, getSSRC());
  if (!reliable) return send_message(buf, nullptr, false, flag);

  header.endian_fix();
  // Kept before it is sent, so that a reply arriving at once finds its entry, and after
  // endian_fix, because the tick transmits the kept bytes as they are.
  saveSend(buf, seq, resend);
  // Only the caller's reference is released here. A kind-1 message that saveSend kept before the
  // start still goes out later, although the result is false.
  if (!m_started.load()) {
    buf->release();
    return false;
  }
  return transmit(buf, nullptr, flag);
}

// The header must be filled in but not yet passed through endian_fix, which is applied here. Both
// buffers are released in every case.
bool UDPSendRecv::send_message(CBuffer* head, CBuffer* payload, bool, bool flag) {
  if (!head || !m_started.load()) {
    if (head) head->release();
    if (payload) payload->release();
    return false;
  }
  RtpHeader(head).endian_fix();
  return transmit(head, payload, flag);
}

// Records the answer without sending it: resendReply transmits it when the request is repeated.
// The caller keeps its own reference to both buffers.
void UDPSendRecv::addReply(CBuffer* request, CBuffer* answer) {
  if (!request || !answer) return;
  const uint32_t seq = RtpHeader(request).msg_seq();
  RtpHeader header(answer);
  header.set_session(MSG_REPLY_RESEND, seq, getSSRC());
  header.endian_fix();
  // Outside an acceptor nobody writes the answer afterwards: it is complete as it is.
  saveReply(answer, seq, ReplyGate::current());
}

bool UDPSendRecv::start_multicast_recv(std::string group, uint16_t port) {
  if (!m_network) return false;
  auto receiver =
      std::make_shared<MulticastNetwork>(m_io, weak_from_this(), m_network->get_recv_buffers());
  std::shared_ptr<MulticastNetwork> earlier;
  {
    mutex_lock state(m_state_lock);
    receiver->setSSRC(getSSRC());
    earlier = std::move(m_multicast);
    m_multicast = receiver;
  }
  // A receiver that is not stopped goes on reading into this channel.
  if (earlier) earlier->stop();
  receiver->start(group, port, "", 1);
  return true;
}

bool UDPSendRecv::stop_multicast_recv() {
  std::shared_ptr<MulticastNetwork> receiver;
  {
    mutex_lock state(m_state_lock);
    // Moved out under the lock, so that of two concurrent calls only one gets the receiver to
    // stop.
    receiver = std::move(m_multicast);
  }
  if (receiver) receiver->stop();
  return true;
}

std::shared_ptr<const native_socket> UDPSendRecv::get_native_socket() {
  return m_network ? m_network->sock0() : nullptr;
}

bool UDPSendRecv::handleReceive(const boost::system::error_code& error, unsigned bytes,
                                CBuffer* buf, bool failed) {
  if (!m_started.load()) return false;
  if (error || failed) {
    RK_LOG_LIMITED(3, "UDPSendRecv::handleReceive - error = ")
        << error.message() << " size = " << bytes << std::endl;
    if (buf) buf->release();
    // An error alone is logged and ends here; the handler hears of it only when failed is set.
    if (failed) {
      if (auto h = handler()) h->on_recv_failed(SendRecvHandler::SR_RECV_FAILED);
    }
    return true;
  }
  if (!buf) {
    RK_LOG_LIMITED(3, "UDPSendRecv::handleReceive - buffer is null. error=")
        << error.message() << std::endl;
    return true;
  }
  // The length is checked before the SSRC is read from bytes 8 to 11.
  if (bytes < RtpHeader::kSize) {
    RK_LOG_LIMITED(3, "UDPSendRecv::handleReceive - packet too small, size= ")
        << bytes << std::endl;
    buf->release();
    return true;
  }
  buf->length = bytes;

  // Read from the raw bytes, before endian_fix changes the header, because a refused datagram goes
  // on to the acceptor, which expects the bytes as they arrived.
  if (!accepts(byte_order::load_le32(buf->begin() + 8))) {
    RK_LOG_LIMITED(3, "UDPSendRecv::handleReceive - ssrc error") << std::endl;
    return false;
  }
  RtpHeader header(buf);
  header.endian_fix();
  if (header.payload_type() == RTP_PT_SESSION) {
    dispatch(buf);
  } else if (auto h = handler()) {
    h->on_message(buf);
  } else {
    buf->release();
  }
  return true;
}

// With m_serialise_receive, session messages are handled one at a time, including the handler's
// call. Other payload types do not pass through this lock.
void UDPSendRecv::dispatch(CBuffer* buf) {
  if (!m_serialise_receive) {
    handle_message(buf);
    return;
  }
  mutex_lock serial(m_receive_lock);
  handle_message(buf);
}

void UDPSendRecv::handle_message(CBuffer* buf) {
  // Read before the buffer can pass to the handler.
  const RtpHeader header(buf);
  const uint16_t kind = header.msg_type();
  const uint32_t seq = header.msg_seq();
  const uint32_t ssrc = header.ssrc();

  if (kind == MSG_REPLY_RESEND || kind == MSG_REPLY) {
    std::shared_ptr<SendRecvHandler> h;
    // removeSend erases the entry, so a second reply with the same number finds nothing and is
    // dropped before it reaches the handler.
    if (removeSend(seq)) h = handler();
    if (h) {
      h->on_qirx_reply(buf);
    } else {
      buf->release();
    }
    return;
  }
  // True means the request is a repeat whose answer was sent again or is still being written; the
  // handler must not see it twice.
  if (kind == MSG_REQUEST_RESEND && resendReply(seq)) {
    buf->release();
    return;
  }
  answer_message(kind, seq, ssrc, buf);
}

void UDPSendRecv::answer_message(uint16_t kind, uint32_t seq, uint32_t ssrc, CBuffer* buf) {
  auto h = handler();
  if (!h) {
    buf->release();
    return;
  }
  // The handler takes over buf. A null result means there is nothing to send from here.
  CBuffer* answer = h->on_qirx_message(buf);
  if (answer) send_answer(kind, seq, ssrc, answer);
}

void UDPSendRecv::send_answer(uint16_t kind, uint32_t seq, uint32_t ssrc, CBuffer* answer) {
  // An answer that comes late may find the session ended.
  if (kind == MSG_ONE_WAY || !m_started.load()) {
    answer->release();
    return;
  }
  // The request's SSRC, which the handler may just have replaced (a migration).
  RtpHeader header(answer);
  // A reply's kind is the request's plus 2: kind 1 is answered with 3, kind 2 with 4.
  header.set_session(static_cast<uint16_t>(kind + 2), seq, ssrc);
  header.endian_fix();
  // Saved before transmit, which releases the reference held here. If an answer is already kept
  // under this number, that one stays and this one is still sent. The gate is null because the
  // answer is complete.
  if (kind == MSG_REQUEST_RESEND) saveReply(answer, seq, nullptr);
  transmit(answer, nullptr, true);
}

void UDPSendRecv::saveSend(CBuffer* buf, uint32_t seq, bool resend) {
  CBuffer* overwritten = nullptr;
  {
    mutex_lock lock(m_sends_lock);
    if (m_sends_ended) return;
    const int64_t now = now_us();
    // Kind-2 messages do not start the timer, so each new send clears out the expired ones.
    drop_expired_kind_two(now);
    buf->add_ref();
    saved_send& entry = m_kept_sends[key(seq)];
    overwritten = entry.buffer;
    entry = saved_send{now, buf, resend};
    // Before the start, the start arms the tick.
    if (resend && m_started.load()) tick_from_now();
  }
  // A restarted channel numbers from 1 again and replaces what it kept under that number.
  if (overwritten) overwritten->release();
}

// Erases and releases the entry in either case, but returns false for a kind-2 message whose reply
// came too late, for example after 3.1 s.
bool UDPSendRecv::removeSend(uint32_t seq) {
  CBuffer* kept = nullptr;
  bool found;
  {
    mutex_lock lock(m_sends_lock);
    auto it = m_kept_sends.find(key(seq));
    if (it == m_kept_sends.end()) return false;
    // Kind 1 is answered until the tick reports it; kind 2 has no tick to drop it.
    found = it->second.resend || !expired(it->second.time, now_us());
    kept = it->second.buffer;
    m_kept_sends.erase(it);
  }
  kept->release();
  return found;
}

bool UDPSendRecv::saveReply(CBuffer* answer, uint32_t seq, std::shared_ptr<ReplyGate> gate) {
  mutex_lock lock(m_replies_lock);
  if (m_replies_ended) return false;
  const int64_t now = now_us();
  // Done first, so that an expired answer under the same number does not block the new one.
  expire_replies(now);
  if (m_kept_replies.count(key(seq))) {
    RK_LOG_LIMITED(3, "UDPSendRecv::saveReply - reply already exists id=")
        << key(seq) << std::endl;
    return false;
  }
  answer->add_ref();
  m_kept_replies[key(seq)] = saved_reply{now, answer, std::move(gate)};
  return true;
}

// Returns true when the request needs no new answer, which includes the case where nothing is sent
// because the gate is still closed.
bool UDPSendRecv::resendReply(uint32_t seq) {
  CBuffer* answer = nullptr;
  {
    mutex_lock lock(m_replies_lock);
    // Let go before a new answer is made: without the tick nothing else would, and the
    // expired answers may hold every buffer of the pool the handler answers from.
    expire_replies(now_us());
    auto it = m_kept_replies.find(key(seq));
    if (it == m_kept_replies.end()) return false;
    saved_reply& kept = it->second;
    // Still being written by the acceptor, which sends it itself when it is done.
    if (kept.gate && !kept.gate->is_open()) return true;
    kept.gate.reset();
    answer = kept.buffer;
    // transmit releases one reference, and the map's own may be dropped as soon as the lock is
    // free.
    answer->add_ref();
  }
  transmit(answer, nullptr, true);
  return true;
}

// One tick: what to fail and what to re-send is decided under the locks, then the handler and the
// network are called with neither held.
void UDPSendRecv::resendSends(const boost::system::error_code& error) {
  if (error) return;  // cancelled: stopped, or armed again
  std::vector<CBuffer*> failed;
  std::vector<CBuffer*> resend;
  const int64_t now = now_us();
  {
    mutex_lock lock(m_sends_lock);
    m_ticking = false;
    // Cancelling does not reach a wait that has already expired, so a stop may only be noticed
    // here.
    if (!m_started.load()) return;
    expire_sends(now, failed, resend);
    mutex_lock replies(m_replies_lock);
    expire_replies(now);
  }
  report_failed(failed);
  // The handler may have stopped the channel on a failed message.
  for (CBuffer* buf : resend) {
    if (m_started.load()) {
      transmit(buf, nullptr, true);
    } else {
      buf->release();
    }
  }

  mutex_lock lock(m_sends_lock);
  // A send may have armed the timer while the lock was free, hence the check in tick_from_now.
  // With no kind-1 message left the timer rests until saveSend arms it.
  if (m_started.load() && resend_kept()) tick_from_now();
}

bool UDPSendRecv::ticking() {
  mutex_lock lock(m_sends_lock);
  return m_ticking;
}

bool UDPSendRecv::resend_kept() const {
  m_sends_lock.assert_held();
  return std::any_of(m_kept_sends.begin(), m_kept_sends.end(),
                     [](const auto& entry) { return entry.second.resend; });
}

void UDPSendRecv::drop_expired_kind_two(int64_t now) {
  m_sends_lock.assert_held();
  for (auto it = m_kept_sends.begin(); it != m_kept_sends.end();) {
    if (!it->second.resend && expired(it->second.time, now)) {
      it->second.buffer->release();
      it = m_kept_sends.erase(it);
    } else {
      ++it;
    }
  }
}

// Entries in failed carry the map's own reference. Those in resend get an extra one, so a reply
// that removes the entry meanwhile does not free a buffer about to be sent.
void UDPSendRecv::expire_sends(int64_t now, std::vector<CBuffer*>& failed,
                               std::vector<CBuffer*>& resend) {
  m_sends_lock.assert_held();
  for (auto it = m_kept_sends.begin(); it != m_kept_sends.end();) {
    saved_send& kept = it->second;
    if (expired(kept.time, now)) {
      if (kept.resend) {
        failed.push_back(kept.buffer);
      } else {
        kept.buffer->release();
      }
      it = m_kept_sends.erase(it);
      continue;
    }
    if (kept.resend) {
      kept.buffer->add_ref();
      resend.push_back(kept.buffer);
    }
    ++it;
  }
}

void UDPSendRecv::expire_replies(int64_t now) {
  m_replies_lock.assert_held();
  for (auto it = m_kept_replies.begin(); it != m_kept_replies.end();) {
    if (expired(it->second.time, now)) {
      it->second.buffer->release();
      it = m_kept_replies.erase(it);
    } else {
      ++it;
    }
  }
}

// Passes each buffer's reference to the handler. Call it with no lock held, since the handler may
// stop the channel, which takes the state, sends and replies locks.
void UDPSendRecv::report_failed(const std::vector<CBuffer*>& failed) {
  if (failed.empty()) return;
  auto h = handler();
  if (!h) {
    release_all(failed);
    return;
  }
  for (CBuffer* buf : failed) h->on_send_failed(buf, SendRecvHandler::SR_NO_REPLY);
}

// Leaves a running wait alone: if each send restarted it, steady sending would keep pushing the
// tick back. The sends lock must be held.
void UDPSendRecv::tick_from_now() {
  if (!m_ticking) arm_timer();
}

void UDPSendRecv::arm_timer() {
  m_sends_lock.assert_held();
  m_ticking = true;
  // Setting a new expiry cancels any pending wait. The shared pointer in the completion keeps the
  // channel alive until that completion has run.
  m_resend_timer.expires_after(kTick);
  m_resend_timer.async_wait(
      [self = shared_from_this()](const boost::system::error_code& e) { self->resendSends(e); });
}

// Uses up one reference to each buffer, also on failure, so a caller that keeps a buffer must add
// its own first.
bool UDPSendRecv::transmit(CBuffer* head, CBuffer* payload, bool flag) {
  if (!m_network) {
    head->release();
    if (payload) payload->release();
    return false;
  }
  return m_network->send(remote(), m_socket_index, head, payload, flag);
}

// Returns a copy made under the lock, as setEndpoint may replace the address at any moment.
UDPSendRecv::endpoint UDPSendRecv::remote() const {
  mutex_lock lock(m_remote_lock);
  return m_remote;
}
