/*
 * Sets up the UDP network with its acceptor and answers the requests that come in through them.
 * Each request's header is checked, port tests pass a rate limit, and the handlers are then asked
 * in the order they were added until one takes the request. Handlers must be added before start,
 * and stop forgets them, so a restart needs them added again. m_lock guards the handler list, the
 * two flags and the network and acceptor pointers, but is not held while handlers run or sockets
 * open and close.
 */
#include "session/acceptors_interface.h"

#include <algorithm>
#include <ios>

#include "core/CBuffer.h"
#include "core/CBufferPool.h"
#include "core/LogWriter.h"
#include "core/TimeUtils.h"
#include "core/log_throttle.h"
#include "core/mutex_lock.h"
#include "session/SessionMessage.h"
#include "session/SessionReply.h"
#include "transport/UDPAcceptor.h"
#include "transport/UDPNetwork.h"

acceptors_interface::acceptors_interface(boost::asio::io_context& io,
                                         std::shared_ptr<CBufferPool> pool,
                                         std::shared_ptr<CBufferPool> answers)
    : m_io(io), m_pool(std::move(pool)), m_answers(std::move(answers)) {}

// Stops nothing: the owner calls stop first.
acceptors_interface::~acceptors_interface() = default;

// Refuses a null handler, one already in the list, and any handler once started. The list holds
// plain pointers and never deletes them.
bool acceptors_interface::add_handler(acceptors_interface_handler* h) {
  mutex_lock lock(m_lock);
  if (m_started || !h || std::find(m_handlers.begin(), m_handlers.end(), h) != m_handlers.end())
    return false;
  m_handlers.push_back(h);
  return true;
}

bool acceptors_interface::start(const std::vector<uint16_t>& ports, const std::string& address,
                                unsigned media_senders, datagram_batch::mode how) {
  std::shared_ptr<UDPNetwork> network;
  {
    mutex_lock lock(m_lock);
    m_started = true;
    m_stopped = false;
    // Without ports this counts as started, though no network is created.
    if (ports.empty()) return true;
    // The acceptor's constructor needs the network, so the network is built first with an empty
    // acceptor and given the real one before any port opens.
    network = std::make_shared<UDPNetwork>(m_io, m_pool, std::weak_ptr<UDPNetworkAcceptor>(),
                                           true, -1.0f);
    network->set_media_senders(media_senders, how);
    // weak_from_this gives an empty pointer unless a shared_ptr owns this object, so it has to be
    // created through one.
    auto acceptor = std::make_shared<UDPAcceptor>(m_io, weak_from_this(), network);
    acceptor->start();
    network->setAcceptor(acceptor);
    m_network = network;
    m_acceptor = acceptor;
  }
  // Outside the lock: the first requests may arrive while the later ports open.
  if (network->start(ports, address.c_str(), kReadsPerSocket)) return true;
  // A failed start clears only the flag; the network and acceptor stay in place until stop takes
  // them.
  mutex_lock lock(m_lock);
  m_started = false;
  return false;
}

bool acceptors_interface::stop() {
  std::shared_ptr<UDPAcceptor> acceptor;
  std::shared_ptr<UDPNetwork> network;
  {
    mutex_lock lock(m_lock);
    m_handlers.clear();
    // Moving the pointers out leaves the members null, so a second stop finds nothing to stop. The
    // stop calls come after the lock is released, as a request being handled may be waiting for
    // it.
    acceptor = std::move(m_acceptor);
    network = std::move(m_network);
    m_started = false;
    m_stopped = true;
  }
  if (acceptor) acceptor->stop();
  if (network) network->stop();
  return true;
}

bool acceptors_interface::started() const {
  mutex_lock lock(m_lock);
  return m_started;
}

std::shared_ptr<UDPNetwork> acceptors_interface::network() const {
  mutex_lock lock(m_lock);
  return m_network;
}

CBuffer* acceptors_interface::error_answer(CBuffer* reply, uint32_t message_id, uint32_t result) {
  SessionReply::write_short(reply, message_id, result);
  return reply;
}

CBuffer* acceptors_interface::on_udp_acceptor_message(CBuffer* request,
                                                      boost::asio::ip::udp::endpoint source,
                                                      unsigned socket_index, keep& keep_for) {
  // The UDPAcceptor passes only requests of 24 bytes or more; anything shorter has no
  // message id to answer.
  const uint8_t* message = SessionMessage::received(request, SessionMessage::kWireSize);
  if (!message) return nullptr;

  std::vector<acceptors_interface_handler*> handlers;
  std::shared_ptr<UDPNetwork> network;
  {
    mutex_lock lock(m_lock);
    if (m_stopped) return nullptr;  // a request that raced stop gets no answer
    // Handlers run from this copy without the lock, so they can call network() or started(). A
    // request already past this point can still reach a handler after stop has cleared the list,
    // so handlers must outlive such calls.
    handlers = m_handlers;
    network = m_network;
  }

  // Read into a copy: the request stays as received for the next acceptor.
  const SessionMessage header = SessionMessage::read(message);
  const bool accepted = SessionMessage::accepted(header.protocol_id);
  const bool port_test = accepted && header.message_id == V2_PORT_TEST;
  // The limit comes before the reply buffer is fetched, so dropped port tests take none from the
  // pool.
  if (port_test && !port_test_allowed(source, network.get())) return nullptr;
  // Replies come from m_answers, while the network was given m_pool.
  CBuffer* reply = m_answers->GetBuffer();
  if (!reply) {
    RK_LOG_LIMITED(4, "acceptors_interface::on_udp_acceptor_message no reply buffer")
        << std::endl;
    return nullptr;
  }
  // A wrong protocol id is still answered, with the request's own message id, and no handler sees
  // the request.
  if (!accepted) {
    RK_LOG_LIMITED(3, "acceptors_interface::on_udp_acceptor_message - protocol id error 0x")
        << std::hex << header.protocol_id << std::endl;
    return error_answer(reply, header.message_id, V2_RESULT_PROTOCOL_ID_ERROR);
  }
  for (acceptors_interface_handler* h : handlers) {
    bool short_keep = false;
    if (h->on_udp_message(request, reply, network, source, socket_index, short_keep)) {
      // A port test is none even if the handler set short_keep. Error answers and dropped requests
      // leave keep_for as the caller set it.
      keep_for = port_test ? keep::none : short_keep ? keep::brief : keep::full;
      // Only a brief keep is reported to the port test limit, under the same address and clock
      // that admit uses.
      if (keep_for == keep::brief) m_port_tests.session_opened(source.address(), now_ms());
      return reply;
    }
  }
  RK_LOG_LIMITED(3, "acceptors_interface::on_udp_acceptor_message - unknown message id ")
      << header.message_id << std::endl;
  return error_answer(reply, header.message_id, V2_RESULT_NOT_SUPPORTED);
}

int64_t acceptors_interface::now_ms() {
  return Utils::TimeUtils::queryPerformanceCounter() / 1000;
}

bool acceptors_interface::port_test_allowed(const boost::asio::ip::udp::endpoint& source,
                                            const UDPNetwork* network) {
  // A null network, as after a start without ports, counts as having no session.
  const bool has_session = network && network->has_handler_at(source.address());
  switch (m_port_tests.admit(source.address(), has_session, now_ms())) {
    case port_test_limit::answer:
      return true;
    case port_test_limit::drop_first_of_run:
      RK_LOG_LIMITED_AS(3, "acceptors_interface::on_udp_acceptor_message - port tests dropped")
          << "acceptors_interface::on_udp_acceptor_message - port tests over "
          << port_test_limit::kPerAddress << " a second from one address or "
          << port_test_limit::kTotal << " in all, dropping them (first from "
          << source.address().to_string() << ")" << std::endl;
      return false;
    case port_test_limit::drop:
      // Later drops in the same run are silent; only the first one is logged.
      break;
  }
  return false;
}
