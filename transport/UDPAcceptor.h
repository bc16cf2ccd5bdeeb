#ifndef RELAYKEEPER_TRANSPORT_UDPACCEPTOR_H
#define RELAYKEEPER_TRANSPORT_UDPACCEPTOR_H

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/system/error_code.hpp>

#include "core/mutex.h"
#include "core/thread_annotations.h"
#include "transport/UDPAcceptorHandler.h"
#include "transport/UDPNetworkAcceptor.h"

class CBuffer;
class UDPNetwork;

// Takes the datagrams no session channel took and answers the requests among them that
// may open a session (session messages of kind 1, at least 24 bytes), one at a time, through
// its handler. Answers are kept for a while, keyed by sender, SSRC and socket, so that the
// receiver's repeats of the request get the same bytes without a second session: 3000 ms,
// or 150 ms when a new session's channel keeps the answer too, or not at all when the
// handler says so. At most kMaxFullKeeps answers are kept the full 3000 ms: a sender that
// changes its SSRC with every request would otherwise have one kept per datagram; past
// that, answers go out unkept and their repeats are answered afresh.
//
// Always owned through a shared pointer: by its owner and by every pending clear timer.
// Threads: I/O pool threads (datagrams, clear timers); the owner's (start, stop).
// Locks, in order: m_lock (one request at a time, the kept answers; held while the handler
// answers, so the handler runs inside it) -> m_handler_lock (the handler pointer, a leaf).
class UDPAcceptor : public std::enable_shared_from_this<UDPAcceptor>, public UDPNetworkAcceptor {
 public:
  using endpoint = boost::asio::ip::udp::endpoint;

  static constexpr unsigned kMinRequest = 24;  // header and session message record
  static constexpr std::chrono::milliseconds kKeep{3000};
  static constexpr std::chrono::milliseconds kShortKeep{150};
  static constexpr std::size_t kMaxFullKeeps = 64;

  struct UDPAcceptorReplyID {
    endpoint source;
    uint32_t ssrc;
    uint32_t socket_index;

    bool operator<(const UDPAcceptorReplyID& other) const;
  };
  struct UDPAcceptorReply {
    endpoint target;
    uint32_t socket_index;
    CBuffer* answer;
    bool full_keep;  // counted in m_full_keeps
  };

  UDPAcceptor(boost::asio::io_context& io, std::weak_ptr<UDPAcceptorHandler> handler,
              std::weak_ptr<UDPNetwork> network);
  ~UDPAcceptor() override;

  UDPAcceptor(const UDPAcceptor&) = delete;
  UDPAcceptor& operator=(const UDPAcceptor&) = delete;

  // Becomes the network's acceptor.
  void start();
  // Forgets the handler; every later datagram is released unread. Kept answers go with
  // their timers.
  void stop();

  void handleReceive(const boost::system::error_code& error, unsigned bytes, CBuffer* buf,
                     unsigned socket_index, endpoint source) override;

 private:
  // The request in buf is a session message of kind 1, header in host order.
  void answer_request(CBuffer* buf, unsigned socket_index, const endpoint& source)
      EXCLUDES(m_lock);
  // The kept answer for id with a reference for the caller, or null.
  CBuffer* kept_answer(const UDPAcceptorReplyID& id) REQUIRES(m_lock);
  // Keeps the answer for the given time unless id has one already or the full keeps are
  // all taken.
  void keep_answer(CBuffer* answer, const UDPAcceptorReplyID& id, UDPAcceptorHandler::keep how)
      REQUIRES(m_lock);
  bool saveReply(CBuffer* answer, const UDPAcceptorReplyID& id, bool full_keep) REQUIRES(m_lock);
  void arm_clear(const UDPAcceptorReplyID& id, std::chrono::milliseconds after);
  void clearReply(const UDPAcceptorReplyID& id) EXCLUDES(m_lock);
  // Sends an answer in wire order as it is and releases it.
  void simpleSend(CBuffer* answer, const endpoint& target, unsigned socket_index);
  std::shared_ptr<UDPAcceptorHandler> handler() EXCLUDES(m_handler_lock);

  mutex m_lock ACQUIRED_BEFORE(m_handler_lock);
  mutex m_handler_lock;
  std::weak_ptr<UDPAcceptorHandler> m_handler GUARDED_BY(m_handler_lock);
  const std::weak_ptr<UDPNetwork> m_network;
  boost::asio::io_context& m_io;
  std::atomic<bool> m_started{false};
  std::map<UDPAcceptorReplyID, UDPAcceptorReply> m_replies GUARDED_BY(m_lock);
  std::size_t m_full_keeps GUARDED_BY(m_lock) = 0;  // entries of m_replies kept 3000 ms
};

#endif
