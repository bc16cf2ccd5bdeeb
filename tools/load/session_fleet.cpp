/*
 * Runs many UDP sessions on one thread, each with its own non-blocking socket, all watched by one
 * epoll instance. The caller drives them through step(): ready sockets feed datagrams to their
 * sessions, and about every 10 ms the sessions get a tick. Sessions do not send by themselves;
 * they queue datagrams that flush() takes out and sends, so a call that may make a session queue
 * something is followed by a flush. The receive buffer is shared by all members, which ties a
 * fleet to one thread at a time.
 */
#include "tools/load/session_fleet.h"

#include <arpa/inet.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>

namespace rk_tools {
namespace {

constexpr int64_t kTickMs = 10;
constexpr int kReadsPerWake = 64;  // then the next ready socket gets its turn
// Room for a second of a stream's datagrams while the thread is busy elsewhere.
constexpr int kReceiveBuffer = 2 << 20;

}  // namespace

session_fleet::session_fleet(const sockaddr_in& server) : server_(server), buffer_(65536) {
  epoll_fd_ = epoll_create1(EPOLL_CLOEXEC);
  if (epoll_fd_ < 0) throw std::runtime_error("epoll_create1 failed");
}

session_fleet::~session_fleet() {
  for (const auto& m : members_) close(m->fd);
  close(epoll_fd_);
}

int64_t session_fleet::now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The callback captures this, so a member must stay at its address; the fleet holds it by
// unique_ptr.
session_fleet::member::member(receiver_settings s, packet_tracker::payload_sink sink)
    : session(std::move(s), [this, sink](const uint8_t* data, size_t size) {
        delivered += size;
        if (sink) sink(data, size);
      }) {}

session_fleet::member* session_fleet::add(receiver_settings settings,
                                          packet_tracker::payload_sink sink) {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return nullptr;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &kReceiveBuffer, sizeof kReceiveBuffer);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  // For a server in the loopback range the socket takes the server's own address; otherwise the
  // system picks the source.
  const bool loopback = (ntohl(server_.sin_addr.s_addr) >> 24) == 127;
  local.sin_addr.s_addr = loopback ? server_.sin_addr.s_addr : htonl(INADDR_ANY);
  if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    close(fd);
    return nullptr;
  }
  auto owned = std::make_unique<member>(std::move(settings), std::move(sink));
  member* m = owned.get();
  m->fd = fd;
  epoll_event event{};
  event.events = EPOLLIN;
  // The bare pointer comes back from epoll_wait, so the socket must leave the set before the
  // member goes.
  event.data.ptr = m;
  if (epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, fd, &event) != 0) {
    close(fd);
    return nullptr;
  }
  members_.push_back(std::move(owned));
  m->session.start(now_ms());
  flush(*m);
  return m;
}

void session_fleet::remove(member* m) {
  auto it = std::find_if(members_.begin(), members_.end(),
                         [m](const std::unique_ptr<member>& p) { return p.get() == m; });
  if (it == members_.end()) return;
  // Sends what an abort() just queued, while the socket is still open.
  flush(*m);
  epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, m->fd, nullptr);
  close(m->fd);
  // Order does not matter: swap with the last, so that removing stays cheap.
  std::swap(*it, members_.back());
  members_.pop_back();
}

void session_fleet::step(int wait_ms) {
  const int64_t now = now_ms();
  // 0 means no tick has been set, so the first step ticks at once.
  if (next_tick_ms_ == 0) next_tick_ms_ = now;
  const int until_tick = static_cast<int>(std::max<int64_t>(0, next_tick_ms_ - now));
  epoll_event events[64];
  const int ready = epoll_wait(epoll_fd_, events, 64, std::min(wait_ms, until_tick));
  for (int i = 0; i < ready; ++i) receive(*static_cast<member*>(events[i].data.ptr));
  const int64_t after = now_ms();
  if (after < next_tick_ms_) return;
  // Counted from now, not from the missed time, so a late thread does not tick in bursts: due at
  // 100 and reached at 135, the next is at 145.
  next_tick_ms_ = after + kTickMs;
  for (const auto& m : members_) {
    m->session.on_tick(after);
    flush(*m);
  }
}

void session_fleet::receive(member& m) {
  sockaddr_in from{};
  for (int i = 0; i < kReadsPerWake; ++i) {
    socklen_t size = sizeof from;
    const ssize_t bytes = recvfrom(m.fd, buffer_.data(), buffer_.size(), 0,
                                   reinterpret_cast<sockaddr*>(&from), &size);
    // On a non-blocking socket this is usually just an empty queue.
    if (bytes < 0) break;
    // The server sends media from its first public port whichever port was asked; only
    // its address is compared.
    if (from.sin_addr.s_addr != server_.sin_addr.s_addr) continue;
    m.session.on_datagram(buffer_.data(), static_cast<size_t>(bytes), now_ms());
  }
  flush(m);
}

void session_fleet::flush(member& m) {
  for (const std::vector<uint8_t>& datagram : m.session.take_outgoing()) {
    // UDP: a send that fails is a lost datagram, which the protocol recovers from.
    sendto(m.fd, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&server_),
           sizeof server_);
  }
}

void session_fleet::abort_all(const char* why) {
  const int64_t now = now_ms();
  for (const auto& m : members_) {
    m->session.abort(now, why);
    flush(*m);
  }
}

}  // namespace rk_tools
