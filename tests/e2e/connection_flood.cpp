/*
 * Drives a table of non-blocking client sockets from one poll() loop. The constructor fills the
 * table and then starts the thread; each round of run() opens empty slots through open_slot(),
 * polls, hands the events to serve() and sends the trickle when it is due. A slot for which
 * serve() returned false gets fd -1, which makes a later round open it again. The slots belong to
 * the thread until it is joined, so the lock covers just the two counters.
 */
#include "connection_flood.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace e2e {

namespace {

constexpr uint32_t kFirstSource = 0x7F000001;   // 127.0.0.1
constexpr uint32_t kOtherSources = 0x7F000100;  // 127.0.1.x
constexpr int kOpensPerRound = 50;
constexpr std::chrono::microseconds kOpenEvery{500};  // 2,000 a second

}  // namespace

connection_flood::connection_flood(uint16_t port, int connections, int addresses,
                                   std::chrono::milliseconds trickle_every)
    : m_port(port), m_trickle_every(trickle_every), m_slots(static_cast<size_t>(connections)) {
  for (size_t i = 0; i < m_slots.size(); ++i) {
    const uint32_t which = static_cast<uint32_t>(i % static_cast<size_t>(addresses));
    m_slots[i].source = which == 0 ? kFirstSource : kOtherSources + which;
    m_slots[i].trickles = i % 2 == 1;
  }
  m_thread = std::thread([this] { run(); });
}

connection_flood::~connection_flood() {
  // run() looks at m_stop once a round and poll() waits 20 ms at most, so the join is short. After
  // it the slots can be touched without a lock.
  m_stop = true;
  m_thread.join();
  for (slot& s : m_slots) {
    if (s.fd >= 0) ::close(s.fd);
  }
}

int connection_flood::closed_by_server() const {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_closed_by_server;
}

bool connection_flood::wait_for_connections(int count, std::chrono::milliseconds within) {
  std::unique_lock<std::mutex> hold(m_lock);
  return m_connected.wait_for(hold, within, [&] { return m_connections >= count; });
}

void connection_flood::open_slot(slot& s) {
  if (s.fd >= 0) ::close(s.fd);
  s.now = state::connecting;
  const int low = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  // run() calls this with fd at -1, and each failure here leaves it so: the slot is tried again in
  // a later round.
  if (low < 0) return;
  // Above what select() can wait on: the test's own receivers wait with it.
  s.fd = ::fcntl(low, F_DUPFD_CLOEXEC, FD_SETSIZE);
  ::close(low);
  if (s.fd < 0) return;
  const int one = 1;
  ::setsockopt(s.fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &one, sizeof one);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  from.sin_addr.s_addr = htonl(s.source);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(m_port);
  to.sin_addr.s_addr = htonl(kFirstSource);
  if (::bind(s.fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
      (::connect(s.fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 &&
       errno != EINPROGRESS)) {
    ::close(s.fd);
    s.fd = -1;
  }
}

bool connection_flood::serve(slot& s, short events) {
  if (s.now == state::connecting) {
    if (!(events & (POLLOUT | POLLERR | POLLHUP))) return true;
    int error = 0;
    socklen_t length = sizeof error;
    ::getsockopt(s.fd, SOL_SOCKET, SO_ERROR, &error, &length);
    if (error != 0) return false;  // refused or reset before it was taken
    s.now = state::open;
    {
      std::lock_guard<std::mutex> hold(m_lock);
      ++m_connections;
    }
    m_connected.notify_all();
    // A head that never ends; the trickling ones add to it now and then.
    static const char kStart[] = "GET /vorn/status.xml HTTP/1.1\r\nX-Wait: ";
    if (s.trickles) ::send(s.fd, kStart, sizeof kStart - 1, MSG_NOSIGNAL);
    return true;
  }
  if (!(events & (POLLIN | POLLERR | POLLHUP))) return true;
  char sink[4096];
  // What the server sends is read only to be dropped; 0 means that it closed its side.
  const ssize_t got = ::recv(s.fd, sink, sizeof sink, 0);
  return got > 0 || (got < 0 && (errno == EAGAIN || errno == EINTR));
}

void connection_flood::run() {
  std::vector<pollfd> polled(m_slots.size());
  auto next_trickle = std::chrono::steady_clock::now() + m_trickle_every;
  auto opened_until = std::chrono::steady_clock::now();
  while (!m_stop) {
    // Some thousands a second, far more than a browser opens, without overrunning the
    // server's listening queue, whose overflow the kernel settles slowly.
    const auto now = std::chrono::steady_clock::now();
    // One opening is earned every 500 microseconds: 10 ms since opened_until allow 20. After 100
    // ms the cap gives 50, and opened_until moves up to 25 ms before now, so that a long pause is
    // not made up for in one burst.
    int opening =
        static_cast<int>(std::min<int64_t>(kOpensPerRound, (now - opened_until) / kOpenEvery));
    opened_until =
        std::max(opened_until + opening * kOpenEvery, now - kOpensPerRound * kOpenEvery);
    for (size_t i = 0; i < m_slots.size(); ++i) {
      if (m_slots[i].fd < 0 && opening > 0) {
        open_slot(m_slots[i]);
        --opening;
      }
      polled[i] = {m_slots[i].fd,
                   static_cast<short>(m_slots[i].now == state::connecting ? POLLOUT : POLLIN), 0};
    }
    // After an interrupted poll() the revents are still the zeros set above, so the loop below
    // does nothing.
    if (::poll(polled.data(), polled.size(), 20) < 0 && errno != EINTR) break;
    for (size_t i = 0; i < m_slots.size(); ++i) {
      if (polled[i].fd < 0 || polled[i].revents == 0) continue;
      if (!serve(m_slots[i], polled[i].revents)) {
        {
          std::lock_guard<std::mutex> hold(m_lock);
          ++m_closed_by_server;
        }
        ::close(m_slots[i].fd);
        m_slots[i].fd = -1;
      }
    }
    if (std::chrono::steady_clock::now() >= next_trickle) {
      next_trickle += m_trickle_every;
      for (slot& s : m_slots) {
        if (s.trickles && s.now == state::open) ::send(s.fd, "x", 1, MSG_NOSIGNAL);
      }
    }
  }
}

}  // namespace e2e
