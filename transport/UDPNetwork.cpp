/*
 * Runs a set of UDP sockets: start opens them and puts a given number of reads on each, and sends
 * go out through a duplicate of the socket's descriptor. A completed read is renewed through
 * receive, then route gives its datagram to the handler registered for the sender or, failing
 * that, to the acceptor. The socket list and the acceptor are immutable objects swapped
 * atomically, so reads and sends do not take m_sockets_lock, while start and stop hold it.
 * Stopping empties the list first and then closes each socket once no thread is inside it.
 */
#include "transport/UDPNetwork.h"

#include <thread>

#include <boost/asio/buffer.hpp>

#include "core/CBuffer.h"
#include "core/CBufferPool.h"
#include "core/LogWriter.h"
#include "core/log_throttle.h"
#include "core/mutex_lock.h"
#include "transport/UDPSingleSocketProvider.h"
#include "transport/pool_retry.h"

namespace {

// Capacity counts from the start of the storage and begin() lies offset bytes in: with capacity
// 2048 and offset 48, a read may write 2000 bytes.
boost::asio::mutable_buffer free_space(CBuffer* buf) {
  return boost::asio::buffer(buf->begin(), buf->capacity - buf->offset);
}

}  // namespace

// Releases the buffer of a read whose completion never ran, as when the I/O service is destroyed
// with it pending; otherwise handleReceive has cleared the pointer.
UDPNetwork::async_receive_deleter::~async_receive_deleter() {
  if (buffer) buffer->release();
}

// users counts the threads inside, and -1 marks a closed socket. A failed exchange reloads n, so
// the closed check is repeated before the next try. A true result must be matched by leave.
bool UDPNetwork::open_socket::enter() {
  int32_t n = users.load();
  do {
    if (n < 0) return false;
  } while (!users.compare_exchange_weak(n, n + 1));
  return true;
}

// Swaps 0 users for -1, waiting for those inside to leave. A failed exchange writes the count it
// found, say 2, into idle, so idle goes back to 0; otherwise the next try would close the socket
// under two users. Call it once per socket: with users at -1 the loop would not end.
void UDPNetwork::open_socket::close() {
  for (int32_t idle = 0; !users.compare_exchange_weak(idle, -1); idle = 0) {
    std::this_thread::yield();
  }
  provider->Close();
}

UDPNetwork::UDPNetwork(boost::asio::io_context& service, std::shared_ptr<CBufferPool> pool,
                       std::weak_ptr<UDPNetworkAcceptor> acceptor, bool flag, float probability)
    : m_acceptor(std::make_shared<const std::weak_ptr<UDPNetworkAcceptor>>(std::move(acceptor))),
      m_pool(std::move(pool)),
      m_service(service),
      m_flag(flag),
      m_error_faker(probability) {
  RK_LOG(1) << "UDPNetwork::UDPNetwork" << std::endl;
}

UDPNetwork::~UDPNetwork() { RK_LOG(1) << "UDPNetwork::~UDPNetwork" << std::endl; }

// When a later endpoint fails, the sockets opened before it stay open and reading, and another
// start is refused until stop has run. When the first one fails, nothing is running and start may
// be called again.
bool UDPNetwork::start(std::vector<UDPNetworkEndpoint> endpoints, int reads) {
  mutex_lock lock(m_sockets_lock);
  if (!m_stopped) {
    RK_LOG(1) << "UDPNetwork::start - already started" << std::endl;
    return false;
  }
  m_start_error.clear();
  for (const UDPNetworkEndpoint& e : endpoints) {
    auto socket = std::make_shared<UDPSingleSocketProvider>(m_service, m_flag, m_media_senders);
    if (!socket->Create(e.port, e.ip.empty() ? nullptr : e.ip.c_str(), m_multicast, m_hops)) {
      RK_LOG(1) << "UDPNetwork::start - socket creation failed" << std::endl;
      m_start_error = "port " + std::to_string(e.port) + ": " + socket->error().message();
      socket->Close();
      return false;
    }
    RK_LOG(1) << "UDPNetwork::start - socket created. pending " << reads << " reads" << std::endl;
    // Concurrent reads only read the socket's mode, so it is set here, before any of them,
    // and not by whichever read comes first (with an empty pool, a retry on an I/O thread).
    boost::system::error_code ignored;
    socket->GetSocket(nullptr).native_non_blocking(true, ignored);
    m_stopped = false;
    auto opened = std::make_shared<open_socket>(
        socket,
        native_socket::duplicate(socket->GetSocket(nullptr).native_handle(), m_batch_mode),
        socket->getPort(0));
    // Copied and replaced, not changed in place, because reads and sends may hold the old list. It
    // is published before the first read, so that the index passed on with a datagram already
    // leads to its socket.
    auto sockets = std::make_shared<socket_list>(*m_sockets);
    sockets->push_back(opened);
    std::atomic_store(&m_sockets, std::shared_ptr<const socket_list>(std::move(sockets)));
    for (int i = 0; i < reads; ++i) receive(static_cast<unsigned>(m_sockets->size() - 1), opened);
  }
  return true;
}

bool UDPNetwork::start(std::vector<uint16_t> ports, const char* local_ip, int reads) {
  std::vector<UDPNetworkEndpoint> endpoints;
  for (uint16_t port : ports) endpoints.push_back({local_ip ? local_ip : "", port});
  return start(std::move(endpoints), reads);
}

bool UDPNetwork::start(uint16_t port, const char* local_ip, int reads) {
  return start(std::vector<uint16_t>{port}, local_ip, reads);
}

std::string UDPNetwork::start_error() {
  mutex_lock lock(m_sockets_lock);
  return m_start_error;
}

void UDPNetwork::gogo() {}

// m_stopped is set first so that completions stop renewing, and the lock is held until the last
// socket is closed so that no start runs in between. The acceptor is dropped too and has to be set
// again for a new start.
bool UDPNetwork::stop() {
  RK_LOG(1) << "UDPNetwork::stop" << std::endl;
  {
    mutex_lock lock(m_sockets_lock);
    m_stopped = true;
    setAcceptor({});
    std::shared_ptr<const socket_list> closed =
        std::atomic_exchange(&m_sockets, std::make_shared<const socket_list>());
    // Pending reads complete with operation_aborted and renew nothing.
    for (std::size_t i = 0; i < closed->size(); ++i) {
      open_socket& s = *(*closed)[i];
      s.close();
      // A sender that still holds the socket keeps its port bound, and a start on it fails.
      const long holders = s.sender.use_count() - 1;
      // One reference is the list entry's own: a use count of 3 means two senders.
      if (holders > 0) {
        RK_LOG(3) << "UDPNetwork::stop - socket " << i << " (port " << s.port
                  << ") still held by " << holders
                  << " senders; the port stays bound until they let go" << std::endl;
      }
    }
  }
  m_handlers.clear();
  return true;
}

bool UDPNetwork::addHandler(endpoint remote, std::shared_ptr<UDPNetworkHandler> handler) {
  RK_LOG(1) << "UDPNetwork::addHandler - " << remote << std::endl;
  if (m_handlers.insert(remote, handler)) return true;
  RK_LOG_LIMITED(3, "UDPNetwork::addHandler - no room for ")
      << remote << ": " << kMaxHandlers << " endpoints are registered" << std::endl;
  return false;
}

bool UDPNetwork::has_handler_at(const boost::asio::ip::address& address) const {
  // Endpoints sort by address, then port: port 0 is the first of the address.
  endpoint first;
  // With ports 5004 and 6970 registered at the address, the search from port 0 finds 5004; with
  // none there it finds a later address or nothing.
  return m_handlers.first_key_from(endpoint(address, 0), first) && first.address() == address;
}

bool UDPNetwork::removeHandler(endpoint remote) {
  RK_LOG(1) << "UDPNetwork::removeHandler - " << remote << std::endl;
  if (m_handlers.erase(remote)) return true;
  RK_LOG_LIMITED(3, "UDPNetwork::removeHandler - cant find handler ") << remote << std::endl;
  return false;
}

bool UDPNetwork::removeHandler(endpoint remote,
                               const std::shared_ptr<UDPNetworkHandler>& handler) {
  RK_LOG(1) << "UDPNetwork::removeHandler - " << remote << std::endl;
  if (m_handlers.erase(remote, handler)) return true;
  RK_LOG_LIMITED(3, "UDPNetwork::removeHandler - cant find handler ") << remote << std::endl;
  return false;
}

// Swaps in a new object because a weak pointer itself may not be read and written at the same
// time; acceptor() works on whichever object it loaded.
void UDPNetwork::setAcceptor(std::weak_ptr<UDPNetworkAcceptor> acceptor) {
  std::atomic_store(&m_acceptor, std::make_shared<const std::weak_ptr<UDPNetworkAcceptor>>(
                                     std::move(acceptor)));
}

std::shared_ptr<UDPNetworkAcceptor> UDPNetwork::acceptor() const {
  return std::atomic_load(&m_acceptor)->lock();
}

UDPNetwork::open_socket_ptr UDPNetwork::socket_at(unsigned socket_index) const {
  std::shared_ptr<const socket_list> sockets = std::atomic_load(&m_sockets);
  return socket_index < sockets->size() ? (*sockets)[socket_index] : nullptr;
}

boost::system::error_code UDPNetwork::send_parts(const endpoint& remote, unsigned socket_index,
                                                 const iovec* parts, int count) const {
  open_socket_ptr s = socket_at(socket_index);
  if (!s || !s->sender) return boost::asio::error::bad_descriptor;
  return s->sender->send_to(remote.data(), static_cast<socklen_t>(remote.size()), parts, count);
}

// Both references are used up whatever the result, also when head is null and nothing is sent. The
// parts point into the buffers, so these are released only after send_parts returns.
bool UDPNetwork::send(endpoint remote, unsigned socket_index, CBuffer* head, CBuffer* payload,
                      bool) {
  boost::system::error_code ec = boost::asio::error::invalid_argument;
  if (head) {
    const iovec parts[2] = {
        {head->begin(), head->length},
        {payload ? payload->begin() : nullptr, payload ? payload->length : 0}};
    ec = send_parts(remote, socket_index, parts, payload ? 2 : 1);
  }
  if (payload) payload->release();
  if (head) head->release();
  if (ec) {
    RK_LOG(1) << "UDPNetwork::send - sync send failed. e=" << ec.value()
              << " msg=" << ec.message() << std::endl;
    return false;
  }
  return true;
}

// The send is made before this returns, and buf's reference stays the caller's. With length 100
// and skip 12, 88 bytes go out; a negative skip or one beyond the length is refused, which keeps
// the subtraction from wrapping.
bool UDPNetwork::simple_async_send(endpoint remote, unsigned socket_index, CBuffer* buf,
                                   int skip) {
  if (!buf) {
    RK_LOG(4) << "UDPNetwork::simple_async_send - failed due to NULL buffer in parameter."
              << std::endl;
    return false;
  }
  boost::system::error_code ec;
  if (skip < 0 || static_cast<uint32_t>(skip) > buf->length) {
    ec = boost::asio::error::invalid_argument;
  } else {
    const iovec part = {buf->begin() + skip, buf->length - static_cast<uint32_t>(skip)};
    ec = send_parts(remote, socket_index, &part, 1);
  }
  if (ec) {
    RK_LOG(1) << "UDPNetwork::simple_async_send failed. Error=" << ec.value() << " "
              << ec.message() << std::endl;
    return false;
  }
  return true;
}

uint16_t UDPNetwork::getPort(int socket_index) {
  if (socket_index < 0) return 0;
  open_socket_ptr s = socket_at(static_cast<unsigned>(socket_index));
  return s ? s->port : 0;
}

// A caller's copy keeps the descriptor open, and with it the port bound, even after stop.
std::shared_ptr<const native_socket> UDPNetwork::sock0() {
  open_socket_ptr s = socket_at(0);
  return s ? s->sender : nullptr;
}

// Takes effect when start creates a socket; those already open keep their settings.
bool UDPNetwork::configure_multicast(uint16_t hops) {
  mutex_lock lock(m_sockets_lock);
  m_multicast = true;
  m_hops = hops;
  return true;
}

void UDPNetwork::set_media_senders(unsigned senders, datagram_batch::mode how) {
  mutex_lock lock(m_sockets_lock);
  m_media_senders = senders;
  m_batch_mode = how;
}

std::shared_ptr<CBufferPool> UDPNetwork::get_recv_buffers() { return m_pool; }

void UDPNetwork::handleSend(const boost::system::error_code& error, CBuffer* head,
                            CBuffer* payload) {
  head->release();
  if (payload) payload->release();
  if (error) {
    RK_LOG(1) << "UDPNetwork::handleSend: Error - " << error.value() << " - " << error.message()
              << std::endl;
  }
}

void UDPNetwork::handle_simple_send(const boost::system::error_code& error, CBuffer* buf) {
  buf->release();
  if (error) {
    RK_LOG_LIMITED(4, "UDPNetwork::handle_simple_send: Error - ")
        << error.value() << " - " << error.message() << std::endl;
  }
}

void UDPNetwork::receive(unsigned socket_index, const open_socket_ptr& socket) {
  if (m_stopped) {
    RK_LOG(1) << "UDPNetwork:receive finished. sock=" << socket_index << std::endl;
    return;
  }
  if (!m_pool) {
    RK_LOG(4) << "UDPNetwork::receive - ERROR (socket closed)" << std::endl;
    return;
  }
  CBuffer* buf = m_pool->GetBuffer();
  if (!buf) {
    RK_LOG_LIMITED(4, "UDPNetwork::receive - No buffers available") << std::endl;
    if (m_stopped) return;
    // The retry takes this read's place; without it the socket would go on with one read fewer.
    retry_after_empty_pool(m_service, [self = shared_from_this(), socket_index,
                                       socket](const boost::system::error_code& ec) {
      self->receive_restart(ec, socket_index, socket);
    });
    return;
  }
  // Reads stay with the socket they were issued on: a read completing after stop (and a
  // new start) finds its socket closed and never renews on the one that took its index.
  if (!socket->enter()) {
    RK_LOG(4) << "UDPNetwork::receive - ERROR (socket closed)" << std::endl;
    buf->release();
    return;
  }
  // Holds what must outlive this call: the buffer being filled, the sender address written on
  // completion, and the socket. enter and leave bracket only the issuing of the read, so close
  // does not wait for a datagram to arrive.
  auto pending = std::make_shared<async_receive_deleter>(buf, socket);
  socket->provider->GetSocket(nullptr).async_receive_from(
      free_space(buf), pending->sender,
      [self = shared_from_this(), pending, socket_index](const boost::system::error_code& ec,
                                                         std::size_t bytes) {
        self->handleReceive(ec, static_cast<unsigned>(bytes), pending->buffer, socket_index,
                            pending);
      });
  socket->leave();
}

void UDPNetwork::receive_restart(const boost::system::error_code& error, unsigned socket_index,
                                 const open_socket_ptr& socket) {
  if (error || m_stopped) {
    RK_LOG(1) << "UDPNetwork::receive_restart error" << error.message() << std::endl;
    return;
  }
  receive(socket_index, socket);
}

void UDPNetwork::handleReceive(const boost::system::error_code& error, unsigned bytes,
                               CBuffer* buf, unsigned socket_index,
                               const std::shared_ptr<async_receive_deleter>& pending) {
  // From here on route passes the buffer on, so pending must not release it a second time.
  pending->buffer = nullptr;
  // Renewed first, so a slow handler never leaves the socket with fewer reads pending.
  receive(socket_index, pending->socket);
  route(error, bytes, buf, socket_index, pending->sender);
}

// A handler that returns true has taken buf; after false it goes to the acceptor, or is released
// when there is none. Failed reads take the same path, error included.
void UDPNetwork::route(const boost::system::error_code& error, unsigned bytes, CBuffer* buf,
                       unsigned socket_index, const endpoint& sender) {
  std::shared_ptr<UDPNetworkHandler> handler;
  if (m_handlers.find(sender, handler) && handler->handleReceive(error, bytes, buf, false))
    return;
  if (std::shared_ptr<UDPNetworkAcceptor> a = acceptor())
    a->handleReceive(error, bytes, buf, socket_index, sender);
  else
    buf->release();
}
