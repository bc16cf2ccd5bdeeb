/*
 * Answers requests that may open a session and replays the same bytes to their repeats.
 * handleReceive filters a datagram and converts its header; answer_request then resends a kept
 * answer, or calls the handler, finishes the header, keeps the result and sends it. One lock spans
 * the lookup, the handler's call and the keeping, so copies of a request arriving on several
 * threads are taken in turn. A kept answer holds its own buffer reference, which its clear timer
 * gives back.
 */
#include "transport/UDPAcceptor.h"

#include <string>
#include <tuple>

#include "core/CBuffer.h"
#include "core/LogWriter.h"
#include "core/log_throttle.h"
#include "core/mutex_lock.h"
#include "transport/ReplyGate.h"
#include "transport/RtpHeader.h"
#include "transport/UDPNetwork.h"

// The socket index is part of the order, so one sender using the same SSRC on sockets 0 and 1 gets
// two entries. msg_seq is not: a repeat numbered differently still finds the answer kept for the
// first request, carrying the first number.
bool UDPAcceptor::UDPAcceptorReplyID::operator<(const UDPAcceptorReplyID& other) const {
  // Addresses order IPv4 before IPv6, IPv4 numerically, IPv6 by bytes and then scope.
  return std::make_tuple(ssrc, socket_index, source.address(), source.port()) <
         std::make_tuple(other.ssrc, other.socket_index, other.source.address(),
                         other.source.port());
}

UDPAcceptor::UDPAcceptor(boost::asio::io_context& io, std::weak_ptr<UDPAcceptorHandler> handler,
                         std::weak_ptr<UDPNetwork> network)
    : m_handler(std::move(handler)), m_network(std::move(network)), m_io(io) {}

UDPAcceptor::~UDPAcceptor() {
  // Only left when the I/O service went away with clear timers pending.
  for (auto& entry : m_replies) entry.second.answer->release();
}

void UDPAcceptor::start() {
  // The flag makes a second start a no-op; shared_from_this needs the acceptor to be in a shared
  // pointer already.
  if (m_started.exchange(true)) return;
  if (auto network = m_network.lock()) network->setAcceptor(shared_from_this());
}

void UDPAcceptor::stop() {
  m_started.store(false);
  mutex_lock lock(m_handler_lock);
  m_handler.reset();
}

void UDPAcceptor::handleReceive(const boost::system::error_code& error, unsigned bytes,
                                CBuffer* buf, unsigned socket_index, endpoint source) {
  if (!buf) return;
  if (!m_started.load()) {
    buf->release();
    return;
  }
  if (error) {
    RK_LOG_LIMITED(3, "UDPAcceptor::handleReceive - ERROR - value=")
        << error.value() << " message=" << error.message() << std::endl;
    buf->release();
    return;
  }
  if (bytes < kMinRequest) {
    RK_LOG_LIMITED(2, "UDPAcceptor::handleReceive - error = packet too small, size= ")
        << bytes << std::endl;
    buf->release();
    return;
  }
  if (bytes > buf->capacity) {
    RK_LOG_LIMITED(3, "UDPAcceptor::handleReceive - error = packet too big, size= ")
        << bytes << ", buffer=" << buf->capacity << std::endl;
    buf->release();
    return;
  }
  buf->length = bytes;
  RtpHeader header(buf);
  // Converts the buffer in place, so it runs once and before msg_type, msg_seq and ssrc are read;
  // the handler then sees the same host-order header.
  header.endian_fix();
  if (header.payload_type() != RTP_PT_SESSION) {
    buf->release();
    auto network = m_network.lock();
    RK_LOG_LIMITED(2, "UDPAcceptor::handleReceive - INCORRECT PAYLOAD TYPE - port ")
        << (network ? network->getPort(static_cast<int>(socket_index)) : 0) << std::endl;
    return;
  }
  RK_LOG(1) << "UDPAcceptor::handleReceive - from " << source.address().to_string() << ":"
            << source.port() << " via " << socket_index << " ssrc " << header.ssrc() << std::endl;
  if (header.msg_type() != MSG_REQUEST_RESEND) {
    RK_LOG_LIMITED(2, "UDPAcceptor::handleReceive - UNEXPECTED MSG TYPE ")
        << header.msg_type() << std::endl;
    buf->release();
    return;
  }
  answer_request(buf, socket_index, source);
}

void UDPAcceptor::answer_request(CBuffer* buf, unsigned socket_index, const endpoint& source) {
  const RtpHeader request(buf);
  const uint32_t seq = request.msg_seq();
  const UDPAcceptorReplyID id{source, request.ssrc(), socket_index};

  mutex_lock lock(m_lock);
  // kept already carries a reference for this send, so the entry may be cleared as soon as the
  // lock is dropped.
  if (CBuffer* kept = kept_answer(id)) {
    lock.unlock();
    buf->release();
    simpleSend(kept, source, socket_index);
    return;
  }

  UDPAcceptorHandler::keep keep_for = UDPAcceptorHandler::keep::full;
  CBuffer* answer = nullptr;
  auto gate = std::make_shared<ReplyGate>();
  // Opened on every way out, also when the handler answers with nothing or another buffer
  // (or throws): a channel that kept its answer with addReply would otherwise hold back
  // its repeats until the answer expires.
  ReplyGate::opener open_on_exit(gate);
  if (auto h = handler()) {
    ReplyGate::scope current(gate);
    answer = h->on_udp_acceptor_message(buf, source, socket_index, keep_for);
  }
  buf->release();
  if (!answer) return;

  RtpHeader header(answer);
  // Bytes 0 to 3 end up as 80 60 03 00 in hex: kind 3 is little-endian on the wire. Number and
  // SSRC repeat those of the request.
  header.set_session(MSG_REPLY_RESEND, seq, id.ssrc);
  header.endian_fix();
  // From here on the answer's bytes do not change; a new session's channel may send it too.
  gate->open();
  // Kept before the unlock, so that a repeat waiting for m_lock finds it; simpleSend then uses up
  // the handler's reference.
  keep_answer(answer, id, keep_for);
  lock.unlock();
  simpleSend(answer, source, socket_index);
}

CBuffer* UDPAcceptor::kept_answer(const UDPAcceptorReplyID& id) {
  auto it = m_replies.find(id);
  if (it == m_replies.end()) return nullptr;
  it->second.answer->add_ref();
  return it->second.answer;
}

void UDPAcceptor::keep_answer(CBuffer* answer, const UDPAcceptorReplyID& id,
                              UDPAcceptorHandler::keep how) {
  if (how == UDPAcceptorHandler::keep::none) return;
  const bool full = how == UDPAcceptorHandler::keep::full;
  // With 64 full keeps held, the 65th such answer goes out unkept; brief keeps are neither counted
  // nor limited.
  if (full && m_full_keeps >= kMaxFullKeeps) {
    RK_LOG_LIMITED(3, "UDPAcceptor::handleReceive - " + std::to_string(kMaxFullKeeps) +
                          " answers kept; further answers are sent without keeping")
        << std::endl;
    return;
  }
  if (saveReply(answer, id, full)) {
    // One timer for one entry: it clears by id, so arming it without an insert would cut short the
    // entry already there.
    arm_clear(id, full ? kKeep : kShortKeep);
  } else {
    RK_LOG_LIMITED(3, "UDPAcceptor::handleReceive - saveReply failed") << std::endl;
  }
}

bool UDPAcceptor::saveReply(CBuffer* answer, const UDPAcceptorReplyID& id, bool full_keep) {
  if (m_replies.count(id)) return false;
  answer->add_ref();
  m_replies.emplace(id, UDPAcceptorReply{id.source, id.socket_index, answer, full_keep});
  if (full_keep) ++m_full_keeps;
  return true;
}

void UDPAcceptor::arm_clear(const UDPAcceptorReplyID& id, std::chrono::milliseconds after) {
  // The completion holds the timer, which would otherwise be destroyed on return and cancel its
  // wait, and the acceptor, which therefore outlives its pending clears.
  auto timer = std::make_shared<boost::asio::steady_timer>(m_io, after);
  // Whatever the wait's result, the entry goes: a cancelled timer must not keep it forever.
  timer->async_wait([self = shared_from_this(), timer, id](const boost::system::error_code&) {
    self->clearReply(id);
  });
}

void UDPAcceptor::clearReply(const UDPAcceptorReplyID& id) {
  CBuffer* answer = nullptr;
  {
    mutex_lock lock(m_lock);
    auto it = m_replies.find(id);
    if (it == m_replies.end()) return;
    answer = it->second.answer;
    if (it->second.full_keep) --m_full_keeps;
    m_replies.erase(it);
  }
  answer->release();
}

void UDPAcceptor::simpleSend(CBuffer* answer, const endpoint& target, unsigned socket_index) {
  // Whether it left is not looked at: the receiver repeats its request.
  if (auto network = m_network.lock()) {
    // The reply leaves by the socket the request came in on, and send uses up the reference.
    network->send(target, socket_index, answer, nullptr, true);
  } else {
    answer->release();
  }
}

// The returned pointer keeps the handler alive through the call, even when stop runs meanwhile.
std::shared_ptr<UDPAcceptorHandler> UDPAcceptor::handler() {
  mutex_lock lock(m_handler_lock);
  return m_handler.lock();
}
