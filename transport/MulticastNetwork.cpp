/*
 * Receives RTP datagrams from an IPv4 multicast group into pooled buffers and passes them to a
 * handler. start() binds, joins the group and queues several reads; each completed read queues its
 * successor before its own data is examined, until stop() closes the socket and changes the
 * generation. A buffer has one owner at a time: the pending read, then handleReceive(), then the
 * handler if it accepts. m_lock guards the start, stop and queueing steps, but is not held while
 * the handler runs.
 */
#include "transport/MulticastNetwork.h"

#include <algorithm>

#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/multicast.hpp>

#include "core/CBuffer.h"
#include "core/CBufferPool.h"
#include "core/LogWriter.h"
#include "core/log_throttle.h"
#include "core/mutex_lock.h"
#include "transport/RtpHeader.h"
#include "transport/pool_retry.h"

namespace {

using boost::asio::ip::udp;

// Each completed read starts one successor, so this is also how many pool buffers the waiting
// reads tie up.
constexpr int kPendingReads = 10;

// The group as an IPv4 address; the socket is IPv4, so an IPv6 group cannot be joined.
boost::asio::ip::address_v4 group_address(const std::string& group,
                                          boost::system::error_code& ec) {
  // On failure the result is the any-address with ec set, so callers must test ec before using it.
  boost::asio::ip::address address = boost::asio::ip::make_address(group, ec);
  if (!ec && !address.is_v4()) ec = boost::asio::error::address_family_not_supported;
  return ec ? boost::asio::ip::address_v4() : address.to_v4();
}

}  // namespace

// Covers a read whose completion never runs, for instance when the io_context is destroyed with
// the handler still queued. handleReceive() clears the pointer when it takes the buffer over.
MulticastNetwork::async_receive_deleter::~async_receive_deleter() {
  if (buffer) buffer->release();
}

MulticastNetwork::MulticastNetwork(boost::asio::io_context& service,
                                   std::weak_ptr<UDPNetworkHandler> handler,
                                   std::shared_ptr<CBufferPool> pool)
    : m_service(service),
      m_pool(std::move(pool)),
      m_socket(service),
      m_handler(std::move(handler)) {
  RK_LOG(1) << "MulticastNetwork::MulticastNetwork" << std::endl;
}

MulticastNetwork::~MulticastNetwork() {
  RK_LOG(1) << "MulticastNetwork::~MulticastNetwork" << std::endl;
  boost::system::error_code ignored;
  if (m_socket.is_open()) m_socket.close(ignored);
}

bool MulticastNetwork::start(const std::string& group, uint16_t port, const std::string& local_ip,
                             uint16_t hops) {
  mutex_lock lock(m_lock);
  // Starting a receiver that is already running changes nothing and returns false.
  if (!m_stopped) return false;
  m_group = group;
  m_stopped = false;

  boost::system::error_code ec;
  if (!m_socket.is_open()) {
    m_socket.open(udp::v4(), ec);
    if (ec) {
      RK_LOG(4) << "MulticastNetwork::start - m_multicast_socket.open - ec = " << ec.message()
                << std::endl;
      return false;
    }
  }
  m_socket.non_blocking(true);
  // Has to come before bind() to have effect; it lets several sockets on this host share the
  // group's port.
  m_socket.set_option(boost::asio::socket_base::reuse_address(true), ec);

  // An empty local_ip leaves the choice of interface to the system. The same address serves for
  // the bind and for the group membership.
  boost::asio::ip::address_v4 local = boost::asio::ip::address_v4::any();
  if (!local_ip.empty()) {
    local = boost::asio::ip::make_address_v4(local_ip, ec);
    if (ec) {
      RK_LOG(4) << "MulticastNetwork::start - bad local ip provided (" << local_ip
                << "), ec = " << ec.message() << std::endl;
      return false;
    }
  }
  m_socket.bind(udp::endpoint(local, port), ec);
  if (ec) {
    RK_LOG(4) << "MulticastNetwork::start - m_multicast_socket.bind() - ec = " << ec.message()
              << std::endl;
    return false;
  }
  if (!join(local, hops)) return false;
  // m_lock is already held, hence receive_locked() and not receive(). The reads carry the current
  // generation.
  for (int i = 0; i < kPendingReads; ++i) receive_locked(m_generation);
  return true;
}

bool MulticastNetwork::join(const boost::asio::ip::address_v4& local, uint16_t hops) {
  m_lock.assert_held();
  boost::system::error_code ec;
  boost::asio::ip::address_v4 group = group_address(m_group, ec);
  // A group that is not an IPv4 address leaves start() as an exception, while a refused socket
  // option gives false; callers have to expect both.
  if (ec) throw boost::system::system_error(ec);
  m_socket.set_option(boost::asio::ip::multicast::join_group(group, local), ec);
  if (ec) {
    RK_LOG(4) << "MulticastNetwork::start - failed in "
                 "m_multicast_socket.set_option(multicast_group) - ec = "
              << ec.message() << std::endl;
    return false;
  }
  // Raises std::out_of_range above 255.
  m_socket.set_option(boost::asio::ip::multicast::hops(hops), ec);
  if (ec) {
    RK_LOG(4) << "MulticastNetwork::start - failed in m_multicast_socket.set_option(max_hops) - "
                 "ec = "
              << ec.message() << std::endl;
    return false;
  }
  return true;
}

bool MulticastNetwork::stop() {
  mutex_lock lock(m_lock);
  if (m_stopped) return false;
  boost::system::error_code ec;
  boost::asio::ip::address_v4 group = group_address(m_group, ec);
  if (!ec)
    m_socket.set_option(
        boost::asio::ip::multicast::leave_group(group, boost::asio::ip::address_v4::any()), ec);
  m_stopped = true;
  // m_stopped alone cannot tell old reads from new ones after a quick restart. If the generation
  // was 4, stop() makes it 5, and a late completion tagged 4 ends its chain instead of adding to
  // the new reads.
  ++m_generation;
  // A restarted receiver therefore drops what it reads until setHandler() supplies a handler
  // again.
  m_handler.reset();
  // Pending reads complete with operation_aborted, find the receiver stopped and release.
  m_socket.shutdown(udp::socket::shutdown_both, ec);
  m_socket.close(ec);
  return true;
}

void MulticastNetwork::setHandler(std::weak_ptr<UDPNetworkHandler> handler) {
  mutex_lock lock(m_lock);
  m_handler = std::move(handler);
}

void MulticastNetwork::setSSRC(uint32_t ssrc) { m_ssrc = ssrc; }

// The strong pointer keeps the handler alive through the caller's use of it, even if stop() resets
// the weak one meanwhile.
std::shared_ptr<UDPNetworkHandler> MulticastNetwork::handler() {
  mutex_lock lock(m_lock);
  return m_handler.lock();
}

void MulticastNetwork::handleSend(const boost::system::error_code& error, CBuffer* buf) {
  // The send is over either way, so the buffer goes back on success and on failure.
  buf->release();
  if (error) {
    RK_LOG_LIMITED(3, "MulticastNetwork::handleSend - Error: ")
        << error.value() << " - " << error.message() << std::endl;
  }
}

void MulticastNetwork::receive(uint32_t generation) {
  mutex_lock lock(m_lock);
  receive_locked(generation);
}

void MulticastNetwork::receive_locked(uint32_t generation) {
  m_lock.assert_held();
  if (m_stopped || generation != m_generation) return;
  if (!m_pool) {
    RK_LOG(4) << "MulticastNetwork::receive - ERROR (socket closed)" << std::endl;
    return;
  }
  CBuffer* buf = m_pool->GetBuffer();
  if (!buf) {
    RK_LOG_LIMITED(4, "MulticastNetwork::receive - No buffers available") << std::endl;
    if (m_stopped) return;
    // An empty pool must not end this read's chain, or the number of waiting reads would shrink
    // for good. The retry keeps the object alive through self and carries the generation, so it
    // lapses if stop() comes first.
    retry_after_empty_pool(
        m_service, [self = shared_from_this(), generation](const boost::system::error_code& ec) {
          self->receive_restart(ec, generation);
        });
    return;
  }
  if (!m_socket.is_open()) {
    RK_LOG(4) << "MulticastNetwork::receive - ERROR (socket closed)" << std::endl;
    buf->release();
    return;
  }
  // Shared, because Asio handlers may be moved or copied, while the buffer must be released just
  // once. The self pointer beside it keeps the receiver alive until the read completes.
  auto pending = std::make_shared<async_receive_deleter>(buf, generation);
  m_socket.async_receive(
      boost::asio::buffer(buf->begin(), buf->capacity - buf->offset),
      [self = shared_from_this(), pending](const boost::system::error_code& ec, std::size_t n) {
        self->handleReceive(ec, static_cast<unsigned>(n), pending->buffer, pending);
      });
}

void MulticastNetwork::receive_restart(const boost::system::error_code& error,
                                       uint32_t generation) {
  // An error here means the wait was cut short, and the chain ends.
  if (!error) receive(generation);
}

bool MulticastNetwork::handleReceive(const boost::system::error_code& error, unsigned bytes,
                                     CBuffer* buf,
                                     const std::shared_ptr<async_receive_deleter>& pending) {
  // From here on this method owns the buffer and every path must release it or hand it over; left
  // in place, the pointer would cause a second release when pending is destroyed.
  pending->buffer = nullptr;
  if (m_stopped || pending->generation != m_generation) {
    buf->release();
    return false;
  }
  // Queued before the data is handled, so a slow handler does not delay the next read, and a
  // failed or undersized datagram does not break the chain.
  receive(pending->generation);
  if (error) {
    RK_LOG_LIMITED(3, "MulticastNetwork::handleReceive - error = ")
        << error.message() << " size = " << bytes << std::endl;
    buf->release();
    return true;
  }
  // Also ensures that the SSRC, bytes 8 to 11 of an RTP header, was really received before it is
  // reversed below.
  if (bytes < RtpHeader::kSize) {
    RK_LOG_LIMITED(3, "MulticastNetwork::handleReceive - packet too small, size = ")
        << bytes << std::endl;
    buf->release();
    return true;
  }
  buf->length = bytes;
  // Over multicast the sender's SSRC travels big-endian: the channel then reads it as the
  // little-endian field it expects.
  if (m_ssrc != 0) std::reverse(buf->begin() + 8, buf->begin() + 12);
  std::shared_ptr<UDPNetworkHandler> h = handler();
  // True from the handler means it has taken the buffer; with no handler, or on false, it is
  // released here. The value returned by this method only tells that the receiver was still
  // running, not that the packet was delivered.
  if (h && h->handleReceive(error, bytes, buf, false)) return true;
  buf->release();
  return true;
}
