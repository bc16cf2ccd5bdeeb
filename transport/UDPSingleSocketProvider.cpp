#include "transport/UDPSingleSocketProvider.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdint>

#include <boost/asio/ip/multicast.hpp>
#include <boost/asio/socket_base.hpp>

#include "core/LogWriter.h"
#include "transport/datagram_batch.h"

namespace {

using boost::asio::ip::udp;

// Every datagram leaves with the don't-fragment bit; this host never fragments one.
using mtu_discover = boost::asio::detail::socket_option::integer<IPPROTO_IP, IP_MTU_DISCOVER>;

// What a socket's send buffer held before it was sized for the pump threads, as the kernel
// counts it.
constexpr int kLeastSendBuffer = 65536;
using send_buffer_force = boost::asio::detail::socket_option::integer<SOL_SOCKET, SO_SNDBUFFORCE>;

// The kernel's default receive queue holds about 250 small datagrams: the stops of a few
// hundred receivers that end together, sent as the sessions send their own (several
// copies), overflowed it while the first of them were being handled, and the sessions whose
// stops were dropped lingered until their time-out. The kernel doubles the figure for its
// bookkeeping; the queue then holds a few thousand small datagrams.
constexpr int kReceiveBufferSize = 1 << 20;
using receive_buffer_force =
    boost::asio::detail::socket_option::integer<SOL_SOCKET, SO_RCVBUFFORCE>;

void warn_if(const boost::system::error_code& ec, const char* step) {
  if (ec) {
    RK_LOG(3) << "UDPSingleSocketProvider::Create: " << step << " - ec = " << ec.message()
              << std::endl;
  }
}

}  // namespace

UDPSingleSocketProvider::UDPSingleSocketProvider(boost::asio::io_context& service, bool flag,
                                                 unsigned senders)
    : m_socket(service), m_flag(flag), m_senders(senders) {}

int UDPSingleSocketProvider::send_buffer_for(unsigned senders) {
  const int64_t runs =
      int64_t{std::max(senders, 1u)} * datagram_batch::kCapacity * kKernelDatagramBytes;
  return static_cast<int>(std::max<int64_t>(runs * 5 / 4, kLeastSendBuffer));
}

UDPSingleSocketProvider::~UDPSingleSocketProvider() {
  RK_LOG(1) << "UDPSingleSocketProvider::~UDPSingleSocketProvider()" << std::endl;
  boost::system::error_code ignored;
  if (m_socket.is_open()) m_socket.close(ignored);
}

bool UDPSingleSocketProvider::Create(uint16_t port, const char* local_ip, bool multicast,
                                     uint16_t hops) {
  // An option that fails is only reported; a socket that did not open fails the bind.
  boost::system::error_code ec;
  m_socket.open(udp::v4(), ec);
  warn_if(ec, "m_sock.open");
  set_send_buffer();
  set_receive_buffer();
  m_socket.set_option(boost::asio::socket_base::reuse_address(false), ec);
  warn_if(ec, "m_sock.set_option(reuse)");
  m_socket.set_option(mtu_discover(IP_PMTUDISC_DO), ec);
  warn_if(ec, "m_sock.set_option(nofrag)");

  boost::asio::ip::address_v4 local = boost::asio::ip::address_v4::any();
  if (local_ip) {
    local = boost::asio::ip::make_address_v4(local_ip, ec);
    if (ec) {
      RK_LOG(4) << "UDPSingleSocketProvider::Create: bad local ip provided (" << local_ip
                << "), ec = " << ec.message() << std::endl;
      m_error = ec;
      return false;
    }
  }
  m_socket.bind(udp::endpoint(local, port), ec);
  if (ec) {
    RK_LOG(4) << "UDPSingleSocketProvider::Create: m_sock.bind(" << port
              << ") - ec = " << ec.message() << std::endl;
    m_error = ec;
    return false;
  }
  if (multicast) {
    // Raises std::out_of_range above 255, and system_error when the option fails.
    m_socket.set_option(boost::asio::ip::multicast::hops(hops));
  }
  return true;
}

void UDPSingleSocketProvider::set_send_buffer() {
  // The kernel doubles the figure it is given for its bookkeeping: half the count is asked
  // for. Past net.core.wmem_max only with the right to force it, as for the receive buffer.
  const int wanted = send_buffer_for(m_senders);
  boost::system::error_code ec;
  m_socket.set_option(send_buffer_force(wanted / 2), ec);
  if (ec) m_socket.set_option(boost::asio::socket_base::send_buffer_size(wanted / 2), ec);
  warn_if(ec, "m_sock.set_option(send_buffer_size)");
  int granted = 0;
  socklen_t size = sizeof granted;
  if (::getsockopt(m_socket.native_handle(), SOL_SOCKET, SO_SNDBUF, &granted, &size) == 0 &&
      granted < wanted) {
    RK_LOG(3) << "UDPSingleSocketProvider::Create: send buffer is " << granted << " bytes of the "
              << wanted << " wanted for " << m_senders
              << " pump threads (net.core.wmem_max limits it); their batches may be cut short"
              << std::endl;
  }
}

void UDPSingleSocketProvider::set_receive_buffer() {
  // Past net.core.rmem_max only with the right to force it (the server runs as root on the
  // board); otherwise the kernel grants what that limit allows.
  boost::system::error_code ec;
  m_socket.set_option(receive_buffer_force(kReceiveBufferSize), ec);
  if (ec)
    m_socket.set_option(boost::asio::socket_base::receive_buffer_size(kReceiveBufferSize), ec);
  warn_if(ec, "m_sock.set_option(receive_buffer_size)");
  // As the kernel reports it, doubled (Asio's own reading halves it again).
  int granted = 0;
  socklen_t size = sizeof granted;
  if (::getsockopt(m_socket.native_handle(), SOL_SOCKET, SO_RCVBUF, &granted, &size) == 0 &&
      granted < 2 * kReceiveBufferSize) {
    RK_LOG(3) << "UDPSingleSocketProvider::Create: receive buffer is " << granted
              << " bytes of the " << 2 * kReceiveBufferSize
              << " wanted (net.core.rmem_max limits it); a burst of datagrams may be lost"
              << std::endl;
  }
}

udp::socket& UDPSingleSocketProvider::GetSocket(int* index_out) {
  if (index_out) *index_out = 0;
  return m_socket;
}

udp::socket& UDPSingleSocketProvider::GetSocket(int) { return m_socket; }

uint32_t UDPSingleSocketProvider::getLocalIP(int) {
  boost::asio::ip::address address = m_socket.local_endpoint().address();
  if (!address.is_v4())
    throw boost::system::system_error(boost::asio::error::address_family_not_supported);
  return address.to_v4().to_uint();
}

uint16_t UDPSingleSocketProvider::getPort(int) { return m_socket.local_endpoint().port(); }

void UDPSingleSocketProvider::Close() {
  if (!m_socket.is_open()) return;
  boost::system::error_code ignored;
  m_socket.shutdown(udp::socket::shutdown_both, ignored);
  m_socket.close(ignored);
}

int UDPSingleSocketProvider::ResetSteps(std::vector<AddressInfo>&) { return -1; }

int UDPSingleSocketProvider::getCount() { return 1; }
