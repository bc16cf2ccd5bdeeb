/*
 * Runs a receiver session on a thread of its own over a UDP socket and keeps the kernel's arrival
 * time of media datagrams that were not marked late. The constructor opens the socket and starts
 * run(), which polls, reads, ticks and sends until the session is finished. The test's thread
 * shares the count and the two flags under m_lock, and takes arrivals and report after join().
 */
#include "stamped_receiver.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <stdexcept>
#include <utility>

namespace e2e {

namespace {

constexpr int64_t kTickMs = 10;

int64_t steady_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

rk_tools::receiver_settings observing(rk_tools::receiver_settings settings, bool& media_seen) {
  // First copies only: the pace is theirs. A re-send answers the receiver's request, and on a
  // loaded machine a receiver that fell behind reading asks for what its socket dropped.
  settings.media_observer = [&media_seen](const rk_tools::media_packet& packet) {
    media_seen = !packet.late;
  };
  return settings;
}

}  // namespace

stamped_receiver::stamped_receiver(rk_tools::receiver_settings settings, uint16_t server_port,
                                   const std::string& local, int64_t time_limit_ms)
    : m_session(observing(std::move(settings), m_media_seen), nullptr) {
  m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  sockaddr_in self{};
  self.sin_family = AF_INET;
  if (m_fd < 0 || ::setsockopt(m_fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on) != 0 ||
      ::inet_pton(AF_INET, local.c_str(), &self.sin_addr) != 1 ||
      ::bind(m_fd, reinterpret_cast<const sockaddr*>(&self), sizeof self) != 0) {
    // A constructor that throws gets no destructor call, so the socket is closed here.
    if (m_fd >= 0) ::close(m_fd);
    throw std::runtime_error("stamped_receiver: no socket on " + local);
  }
  m_server.sin_family = AF_INET;
  m_server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  m_server.sin_port = htons(server_port);
  // Started last, because run() uses the socket and the server's address at once.
  m_thread = std::thread([this, time_limit_ms] { run(time_limit_ms); });
}

stamped_receiver::~stamped_receiver() {
  // The thread must have ended before the descriptor it polls is closed.
  cancel();
  join();
  ::close(m_fd);
}

void stamped_receiver::run(int64_t time_limit_ms) {
  const int64_t deadline = steady_ms() + time_limit_ms;
  m_session.start(steady_ms());
  flush();
  int64_t next_tick = steady_ms() + kTickMs;
  while (!m_session.finished()) {
    // A negative timeout would make poll wait without limit, so a tick already overdue by 4 ms
    // waits 0 ms instead of -4.
    pollfd readable{m_fd, POLLIN, 0};
    ::poll(&readable, 1, static_cast<int>(std::max<int64_t>(next_tick - steady_ms(), 0)));
    int64_t now = steady_ms();
    if (!read_waiting(now)) m_session.abort(now, "socket failed");
    now = steady_ms();
    bool cancelled;
    {
      std::lock_guard<std::mutex> hold(m_lock);
      cancelled = m_cancel;
    }
    if (cancelled) m_session.abort(now, "cancelled");
    if (now >= deadline) m_session.abort(now, "time limit reached");
    if (now >= next_tick) {
      m_session.on_tick(now);
      // Counted from now, so a late round is not followed by a burst of ticks: due at 100 and run
      // at 135, the next is due at 145.
      next_tick = now + kTickMs;
    }
    flush();
  }
  flush();
  std::lock_guard<std::mutex> hold(m_lock);
  m_report = m_session.report();
  m_done = true;
  m_changed.notify_all();
}

bool stamped_receiver::read_waiting(int64_t now_ms) {
  uint8_t buffer[65536];
  for (;;) {
    sockaddr_in from{};
    iovec part{buffer, sizeof buffer};
    alignas(cmsghdr) uint8_t control[CMSG_SPACE(sizeof(timespec))];
    msghdr m{};
    m.msg_name = &from;
    m.msg_namelen = sizeof from;
    m.msg_iov = &part;
    m.msg_iovlen = 1;
    m.msg_control = control;
    m.msg_controllen = sizeof control;
    const ssize_t n = ::recvmsg(m_fd, &m, MSG_DONTWAIT);
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    // From the server's port, on whichever loopback address the kernel gave its answer.
    if (from.sin_port != m_server.sin_port) continue;
    // Cleared first, or a datagram for which the observer is not called would count as media on
    // the strength of an earlier one.
    m_media_seen = false;
    m_session.on_datagram(buffer, static_cast<size_t>(n), now_ms);
    if (!m_media_seen) continue;
    for (cmsghdr* c = CMSG_FIRSTHDR(&m); c; c = CMSG_NXTHDR(&m, c)) {
      if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
        timespec at;
        std::memcpy(&at, CMSG_DATA(c), sizeof at);
        m_arrivals.push_back(int64_t{at.tv_sec} * 1000000000 + at.tv_nsec);
      }
    }
    // m_arrivals is filled without the lock, since the test reads it after join(); the count is
    // what a waiter reads meanwhile.
    std::lock_guard<std::mutex> hold(m_lock);
    ++m_media;
    m_changed.notify_all();
  }
}

void stamped_receiver::flush() {
  for (const std::vector<uint8_t>& datagram : m_session.take_outgoing()) {
    // UDP: a failed send is a lost datagram.
    ::sendto(m_fd, datagram.data(), datagram.size(), MSG_NOSIGNAL,
             reinterpret_cast<const sockaddr*>(&m_server), sizeof m_server);
  }
}

bool stamped_receiver::wait_for_media(uint64_t packets) {
  std::unique_lock<std::mutex> hold(m_lock);
  // A finished session also ends the wait, so the count is compared again to tell the two apart.
  return m_changed.wait_for(hold, std::chrono::seconds(30), [&] {
    return m_done || m_media >= packets;
  }) && m_media >= packets;
}

void stamped_receiver::cancel() {
  std::lock_guard<std::mutex> hold(m_lock);
  m_cancel = true;
}

const rk_tools::receiver_report& stamped_receiver::join() {
  if (m_thread.joinable()) m_thread.join();
  return m_report;
}

// Slides a window over ascending times: first moves up until the window is shorter than span_ns.
// With 0, 4, 10, 12 and a span of 10, the last two windows are {4, 10} and {4, 10, 12}, so the
// result is 3. The span must be positive, or first would run past last.
size_t stamped_receiver::largest_burst(const std::vector<int64_t>& arrivals, int64_t span_ns) {
  size_t largest = 0;
  size_t first = 0;
  for (size_t last = 0; last < arrivals.size(); ++last) {
    while (arrivals[last] - arrivals[first] >= span_ns) ++first;
    largest = std::max(largest, last - first + 1);
  }
  return largest;
}

// A gap of exactly gap_ns starts a new run: 0, 3, 13, 14 with a gap of 10 gives {2, 2}. Empty
// input gives an empty list.
std::vector<size_t> stamped_receiver::runs(const std::vector<int64_t>& arrivals, int64_t gap_ns) {
  std::vector<size_t> sizes;
  for (size_t i = 0; i < arrivals.size(); ++i) {
    if (i == 0 || arrivals[i] - arrivals[i - 1] >= gap_ns) sizes.push_back(0);
    ++sizes.back();
  }
  return sizes;
}

}  // namespace e2e
