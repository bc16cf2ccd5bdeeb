/*
 * Sends a looped byte stream as paced UDP datagrams to a relay, one input port per stream, and
 * measures what comes back along with the CPU time and memory of the relay's processes. run()
 * binds a socket per stream and registers it with epoll, then a single loop sends what is due,
 * waits up to 1 ms and drains the sockets that are ready. Snapshots taken once the warm-up is over
 * are subtracted at the end, so the traffic and CPU figures cover the window alone.
 */
#include "tools/load/udp_feed.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>

#include "tools/load/process_usage.h"

namespace rk_tools {
namespace {

double now_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

sockaddr_in loopback(uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  return a;
}

// Every socket of the run, closed on the way out.
struct sockets {
  int epoll_fd = -1;
  int sender = -1;
  std::vector<int> outputs;
  ~sockets() {
    for (int fd : outputs) close(fd);
    if (sender >= 0) close(sender);
    if (epoll_fd >= 0) close(epoll_fd);
  }
};

struct stream_state {
  uint64_t sent = 0;      // datagrams
  uint64_t received = 0;  // payload bytes back
  uint64_t window_start = 0;
};

}  // namespace

figures udp_feed::run(const feed_options& o) {
  // A shorter stream would make chunks 0 below, and the modulo in the send loop would divide by
  // zero.
  if (o.stream.size() < kDatagramPayload) throw std::runtime_error("stream too short");
  sockets s;
  s.epoll_fd = epoll_create1(EPOLL_CLOEXEC);
  s.sender = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s.epoll_fd < 0 || s.sender < 0) throw std::runtime_error("cannot open sockets");
  for (int i = 0; i < o.streams; ++i) {
    // Non-blocking, because the drain loop reads until recv fails; a blocking socket would stall
    // the whole run there.
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("cannot open a socket");
    // Stored before bind, so that the destructor of s closes it if the next steps throw.
    s.outputs.push_back(fd);
    const int buffer = 2 << 20;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    const sockaddr_in local = loopback(static_cast<uint16_t>(o.first_output_port + i));
    if (bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0)
      throw std::runtime_error("cannot bind port " + std::to_string(o.first_output_port + i));
    epoll_event event{};
    event.events = EPOLLIN;
    // The stream's index, not the descriptor, comes back with the event; it selects both the
    // socket and its state.
    event.data.u32 = static_cast<uint32_t>(i);
    epoll_ctl(s.epoll_fd, EPOLL_CTL_ADD, fd, &event);
  }
  std::vector<stream_state> states(static_cast<size_t>(o.streams));
  // Datagrams per second for one stream: 8e6 bit/s is 1e6 bytes/s, and 1e6 / 1316 is about 759.9.
  const double per_second = o.bit_rate / 8 / kDatagramPayload;
  // Whole datagrams only: 4000 bytes make 3 chunks, and the last 52 bytes are not sent.
  const size_t chunks = o.stream.size() / kDatagramPayload;
  const double start = now_seconds();
  const double window_start = start + o.warm_up_seconds;
  const double end = window_start + o.seconds;
  bool in_window = false;
  process_usage usage_start;
  std::vector<uint8_t> buffer(65536);
  for (double now = start; now < end; now = now_seconds()) {
    if (!in_window && now >= window_start) {
      in_window = true;
      usage_start = process_usage::of(o.peer_pids);
      for (stream_state& st : states) st.window_start = st.received;
    }
    for (int i = 0; i < o.streams; ++i) {
      stream_state& st = states[static_cast<size_t>(i)];
      // Streams start a little apart, as viewers do, so their datagrams do not all
      // leave at the same instant.
      const double elapsed = now - start - 0.001 * i;
      // The total due since the start, not since the last pass, so a late pass catches up and
      // rounding does not add up. At 0.5 s stream 0 at 8e6 bit/s is due 379 datagrams.
      const uint64_t due = elapsed > 0 ? static_cast<uint64_t>(elapsed * per_second) : 0;
      const sockaddr_in to = loopback(static_cast<uint16_t>(o.first_input_port + i));
      for (; st.sent < due; ++st.sent) {
        const uint8_t* chunk = o.stream.data() + (st.sent % chunks) * kDatagramPayload;
        sendto(s.sender, chunk, kDatagramPayload, 0, reinterpret_cast<const sockaddr*>(&to),
               sizeof to);
      }
    }
    epoll_event events[64];
    const int ready = epoll_wait(s.epoll_fd, events, 64, 1);
    for (int e = 0; e < ready; ++e) {
      const uint32_t i = events[e].data.u32;
      ssize_t n;
      while ((n = recv(s.outputs[i], buffer.data(), buffer.size(), 0)) > 0)
        states[i].received += static_cast<uint64_t>(n);
    }
  }
  const process_usage usage_end = process_usage::of(o.peer_pids);
  // Measured again rather than taken from o.seconds, since the last pass can run past the end.
  const double window = now_seconds() - window_start;
  figures f;
  double delivered = 0, slowest = -1;
  for (const stream_state& st : states) {
    const double bytes = static_cast<double>(st.received - st.window_start);
    delivered += bytes;
    const double rate = bytes * 8 / window;
    // A negative value means no stream has been looked at yet, so the first rate is taken as it
    // is.
    slowest = slowest < 0 ? rate : std::min(slowest, rate);
  }
  f["sessions"] = o.streams;
  f["window_s"] = window;
  f["server_cpu_s"] = usage_end.cpu_seconds - usage_start.cpu_seconds;
  f["delivered_bits"] = delivered * 8;
  // bytes * 8e-9 is gigabits: 1e9 bytes are 8 Gbit, so 4 CPU seconds give 0.5 per Gbit.
  f["cpu_per_gbit"] = delivered > 0 ? f["server_cpu_s"] / (delivered * 8e-9) : 0;
  f["rate_min_bps"] = slowest;
  f["rate_mean_bps"] = delivered * 8 / window / o.streams;
  f["rss_kb"] = static_cast<double>(usage_end.rss_kb);
  f["rss_per_session_kb"] = static_cast<double>(usage_end.rss_kb) / o.streams;
  return f;
}

}  // namespace rk_tools
