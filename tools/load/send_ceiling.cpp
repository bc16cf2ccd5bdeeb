#include "tools/load/send_ceiling.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

namespace rk_tools {
namespace {

double clock_seconds(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Both ends of the loopback path; closes them on the way out. The sender is not connected:
// like the server's, every send names its address.
struct socket_pair {
  int receiver = -1;
  int sender = -1;
  sockaddr_in target{};
  ~socket_pair() {
    if (receiver >= 0) close(receiver);
    if (sender >= 0) close(sender);
  }
  bool open() {
    receiver = socket(AF_INET, SOCK_DGRAM, 0);
    sender = socket(AF_INET, SOCK_DGRAM, 0);
    if (receiver < 0 || sender < 0) return false;
    const int buffer = 4 << 20;
    setsockopt(receiver, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    target.sin_family = AF_INET;
    target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof target;
    return bind(receiver, reinterpret_cast<sockaddr*>(&target), sizeof target) == 0 &&
           getsockname(receiver, reinterpret_cast<sockaddr*>(&target), &size) == 0;
  }
};

// Empties the receiving socket and counts what arrived, as a receiver would.
void drain(int fd, const std::atomic<bool>& stop, uint64_t& received) {
  std::vector<uint8_t> buffer(65536);
  pollfd p{fd, POLLIN, 0};
  while (!stop.load(std::memory_order_relaxed)) {
    if (poll(&p, 1, 50) <= 0) continue;
    while (recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT) > 0) ++received;
  }
  while (recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT) > 0) ++received;
}

}  // namespace

double send_ceiling_result::cpu_per_gigabit() const {
  return payload_bytes == 0 ? 0 : cpu_seconds / (static_cast<double>(payload_bytes) * 8e-9);
}

double send_ceiling_result::us_per_datagram() const {
  return delivered == 0 ? 0 : cpu_seconds * 1e6 / static_cast<double>(delivered);
}

bool send_ceiling::run(double seconds, uint32_t datagram_size, uint32_t payload_size,
                       send_ceiling_result& out) {
  socket_pair sockets;
  if (!sockets.open()) return false;
  std::atomic<bool> stop{false};
  uint64_t received = 0;  // the drainer's until it is joined
  std::thread drainer(drain, sockets.receiver, std::cref(stop), std::ref(received));
  std::vector<uint8_t> datagram(datagram_size, 0x47);
  const double cpu_start = clock_seconds(CLOCK_THREAD_CPUTIME_ID);
  const double start = clock_seconds(CLOCK_MONOTONIC);
  double now = start;
  // The clock is read once every 256 sends, so that reading it costs next to nothing.
  while (now - start < seconds) {
    for (int i = 0; i < 256; ++i) {
      // A full receive queue drops the datagram on loopback: sent, but not delivered.
      if (sendto(sockets.sender, datagram.data(), datagram.size(), 0,
                 reinterpret_cast<const sockaddr*>(&sockets.target),
                 sizeof sockets.target) == static_cast<ssize_t>(datagram.size())) {
        ++out.datagrams;
      }
    }
    now = clock_seconds(CLOCK_MONOTONIC);
  }
  out.cpu_seconds = clock_seconds(CLOCK_THREAD_CPUTIME_ID) - cpu_start;
  out.seconds = now - start;
  stop = true;
  drainer.join();
  out.delivered = received;
  out.payload_bytes = received * payload_size;
  return true;
}

}  // namespace rk_tools
