/*
 * Packs UDP datagrams back to back in one buffer and hands them to the kernel in as few calls as
 * the chosen mode allows. add and take_from fill the batch; send then has build describe the
 * packed bytes as messages, transmit pass these to the socket, and drop_front remove what went, so
 * unsent datagrams stay in order at the front. The built headers point into the batch's buffer and
 * at the caller's address, so nothing may change either between build and transmit. probe finds
 * the best mode by trying it over loopback.
 */
#include "transport/datagram_batch.h"

#include <arpa/inet.h>
#include <netinet/udp.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "core/LogWriter.h"

#ifndef UDP_SEGMENT
#define UDP_SEGMENT 103
#endif

namespace {

// A full send buffer gives EAGAIN instead of blocking the sending thread.
constexpr int kFlags = MSG_DONTWAIT | MSG_NOSIGNAL;

// Errors with which a route refuses a GSO send that a plain one may pass.
bool gso_refused(int error) {
  return error == EIO || error == EINVAL || error == EOPNOTSUPP || error == ENOPROTOOPT;
}

// A socket that closes itself.
class probe_socket {
 public:
  probe_socket() : m_fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {}
  ~probe_socket() {
    if (m_fd >= 0) close(m_fd);
  }
  int fd() const { return m_fd; }

 private:
  const int m_fd;
};

// Whether `expected` datagrams of `size` bytes arrive at rx, and nothing else.
bool arrived_as_sent(int rx, unsigned expected, uint32_t size) {
  unsigned got = 0;
  uint8_t buffer[64];
  for (;;) {
    pollfd readable{rx, POLLIN, 0};
    // Loopback delivers within the send; the wait only covers a busy machine.
    if (poll(&readable, 1, got < expected ? 200 : 0) <= 0) break;
    const ssize_t n = recv(rx, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n < 0) break;
    if (static_cast<uint32_t>(n) != size) return false;
    ++got;
  }
  return got == expected;
}

}  // namespace

struct datagram_batch::message {
  static constexpr std::size_t kControl = CMSG_SPACE(sizeof(uint16_t));
  mmsghdr header[kCapacity];
  iovec part[kCapacity];
  // The kernel reads a cmsghdr at the start of each row, hence the alignment; CMSG_SPACE pads the
  // rows so that each keeps it.
  alignas(cmsghdr) uint8_t control[kCapacity][kControl];
  unsigned datagrams[kCapacity];
};

datagram_batch::datagram_batch()
    : m_data(new uint8_t[std::size_t{kCapacity} * kMaxDatagram]),
      m_messages(std::make_unique<message>()) {}

// Defined here because deleting a message needs its complete type.
datagram_batch::~datagram_batch() = default;

const char* datagram_batch::name(mode how) {
  switch (how) {
    case mode::gso:
      return "UDP GSO runs in one sendmmsg";
    case mode::mmsg:
      return "one sendmmsg a batch";
    default:
      return "one sendmsg a datagram";
  }
}

// A cap only lowers the mode: mmsg found with a cap of gso stays mmsg, and single stays single
// under any cap.
datagram_batch::mode datagram_batch::held_to(mode found, std::optional<mode> cap) {
  if (!cap || *cap == mode::gso) return found;
  if (*cap == mode::single) return mode::single;
  return found == mode::gso ? mode::mmsg : found;
}

std::optional<datagram_batch::mode> datagram_batch::parse(const std::string& text) {
  if (text == "gso") return mode::gso;
  if (text == "mmsg") return mode::mmsg;
  if (text == "single") return mode::single;
  return std::nullopt;
}

datagram_batch::mode datagram_batch::probe() {
  probe_socket rx;
  probe_socket tx;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof to;
  mode how = mode::single;
  // The bind is to port 0, so the kernel picks a free one; getsockname writes it into `to`, which
  // then serves as the destination. If a step fails, the answer is single.
  if (rx.fd() >= 0 && tx.fd() >= 0 &&
      bind(rx.fd(), reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0 &&
      getsockname(rx.fd(), reinterpret_cast<sockaddr*>(&to), &length) == 0) {
    const uint8_t bytes[8] = {'r', 'k', '-', 'p', 'r', 'o', 'b', 'e'};
    for (mode trial : {mode::gso, mode::mmsg}) {
      datagram_batch probe;
      probe.add(bytes, sizeof bytes);
      probe.add(bytes, sizeof bytes);
      int error = 0;
      const unsigned went = probe.transmit(tx.fd(), probe.build(0, to, trial), trial, error);
      if (went == 2 && arrived_as_sent(rx.fd(), 2, sizeof bytes)) {
        how = trial;
        break;
      }
    }
  }
  return how;
}

bool datagram_batch::add(const uint8_t* data, uint32_t length) {
  if (full() || length > kMaxDatagram) return false;
  std::memcpy(m_data.get() + m_used, data, length);
  m_used += length;
  m_offset[++m_count] = m_used;
  return true;
}

void datagram_batch::take_from(datagram_batch& other) {
  unsigned moved = 0;
  while (moved < other.m_count && !full()) {
    const uint32_t at = other.m_offset[moved];
    // The result needs no check: room was just tested, and the length passed the same limit when
    // the other batch took it.
    add(other.m_data.get() + at, other.m_offset[moved + 1] - at);
    ++moved;
  }
  other.drop_front(moved);
}

void datagram_batch::clear() {
  m_count = 0;
  m_used = 0;
}

// count must not exceed m_count. With offsets 0, 100, 250, 300 and count 2, the last 50 bytes move
// to the front and the offsets become 0, 50.
void datagram_batch::drop_front(unsigned count) {
  if (count == 0) return;
  const uint32_t gone = m_offset[count];
  std::memmove(m_data.get(), m_data.get() + gone, m_used - gone);
  for (unsigned i = count; i <= m_count; ++i) m_offset[i - count] = m_offset[i] - gone;
  m_count -= count;
  m_used -= gone;
}

// Under gso, sizes 1200, 1200, 800, 1200 give two messages, limits permitting: a run of three
// (3200 bytes, segment size 1200) and a single one. The 800 ends its run because only the last
// segment may be short. An empty datagram travels alone.
unsigned datagram_batch::build(unsigned first, const sockaddr_in& to, mode how) {
  message& m = *m_messages;
  unsigned made = 0;
  for (unsigned i = first; i < m_count; ++made) {
    const uint32_t size = m_offset[i + 1] - m_offset[i];
    unsigned run = 1;
    if (how == mode::gso && size > 0) {
      // Equal sizes, and at most one shorter one last: the kernel cuts every segment but
      // the last at `size` bytes.
      uint32_t bytes = size;
      while (i + run < m_count && run < kMaxSegments) {
        const uint32_t next = m_offset[i + run + 1] - m_offset[i + run];
        if (next == 0 || next > size || bytes + next > kMaxGsoBytes) break;
        ++run;
        bytes += next;
        if (next < size) break;
      }
    }
    msghdr& h = m.header[made].msg_hdr;
    h = msghdr();
    h.msg_name = const_cast<sockaddr_in*>(&to);
    h.msg_namelen = sizeof to;
    m.part[made].iov_base = m_data.get() + m_offset[i];
    m.part[made].iov_len = m_offset[i + run] - m_offset[i];
    h.msg_iov = &m.part[made];
    h.msg_iovlen = 1;
    if (run > 1) {
      h.msg_control = m.control[made];
      h.msg_controllen = message::kControl;
      cmsghdr* c = CMSG_FIRSTHDR(&h);
      c->cmsg_level = SOL_UDP;
      c->cmsg_type = UDP_SEGMENT;
      c->cmsg_len = CMSG_LEN(sizeof(uint16_t));
      const uint16_t segment = static_cast<uint16_t>(size);
      std::memcpy(CMSG_DATA(c), &segment, sizeof segment);
    }
    m.datagrams[made] = run;
    i += run;
  }
  return made;
}

unsigned datagram_batch::transmit(int fd, unsigned messages, mode how, int& error) {
  message& m = *m_messages;
  error = 0;
  unsigned sent = 0;
  unsigned went = 0;
  while (sent < messages) {
    int result;
    if (how == mode::single) {
      result = sendmsg(fd, &m.header[sent].msg_hdr, kFlags) >= 0 ? 1 : -1;
    } else {
      // After a partial success sendmmsg returns the count sent, not the error; the next round
      // starts at the message that failed and gets its errno.
      result = sendmmsg(fd, &m.header[sent], messages - sent, kFlags);
    }
    if (result < 0) {
      if (errno == EINTR) continue;
      error = errno;
      break;
    }
    // A message counts for all datagrams of its run, so the result is in datagrams, as drop_front
    // needs it.
    for (int k = 0; k < result; ++k) went += m.datagrams[sent++];
  }
  return went;
}

unsigned datagram_batch::send(int fd, const sockaddr_in& to, mode& how, int& error) {
  unsigned went = 0;
  error = 0;
  while (!empty()) {
    const unsigned now = transmit(fd, build(0, to, how), how, error);
    drop_front(now);
    went += now;
    // Only a refused GSO send goes round again, with the remaining datagrams rebuilt as plain
    // messages. After any other error, such as EAGAIN, they stay in the batch for the caller.
    if (error == 0 || how != mode::gso || !gso_refused(error)) break;
    RK_LOG(3) << "datagram_batch::send - GSO refused (errno=" << error
              << "); this session's media leave as " << name(mode::mmsg) << std::endl;
    // `how` is the caller's variable, so its later sends skip GSO too.
    how = mode::mmsg;
  }
  return went;
}
