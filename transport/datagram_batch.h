#ifndef RELAYKEEPER_TRANSPORT_DATAGRAM_BATCH_H
#define RELAYKEEPER_TRANSPORT_DATAGRAM_BATCH_H

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

// Datagrams for one receiver, copied in one after another and sent together with as few
// system calls as the kernel allows: each run of equal-sized datagrams as one UDP GSO send
// (UDP_SEGMENT; the kernel cuts it into the same datagrams), all runs in one sendmmsg; where
// the kernel has no GSO, one message a datagram in one sendmmsg; where it has neither, one
// sendmsg a datagram. Whichever way they go, the receiver gets the same datagrams, sizes
// and order, as fast as one sendmsg each would have sent them.
//
// A send that stops part way keeps the datagrams that did not go, first in line, so that
// nothing handed in is lost and the next send goes on where it stopped.
//
// Owner: whoever made it: a pump thread (vod/vod_distributor_thread.h), which lends its
// batch to one session at a time, from begin_batch to end_batch; a session
// (session/network_sink.h), for what the kernel refused; probe, for its few sends.
// Threads: one at a time, and no lock of its own: the owner's thread, or any thread that
// holds the lock of the session holding it (lent or kept). The owners check their rule where
// threads are checked: the pump thread's thread_checker where it lends the batch, the
// session's assert_held on its lock where it fills or sends one.
class datagram_batch {
 public:
  enum class mode { gso, mmsg, single };

  static constexpr unsigned kCapacity = 32;        // datagrams
  static constexpr uint32_t kMaxDatagram = 1500;   // bytes each
  static constexpr unsigned kMaxSegments = 64;     // datagrams in one GSO send
  static constexpr uint32_t kMaxGsoBytes = 61440;  // bytes in one GSO send (below 64 KB)

  // The best way this kernel takes batches, found by sending to a socket of its own over
  // loopback. A few system calls: the server asks once, at start, and hands the answer to
  // every sender (native_socket::batch_mode).
  static mode probe();
  // `found` held down to `cap`, where the operator named one: for a kernel whose GSO
  // misbehaves, and to measure what batching saves.
  static mode held_to(mode found, std::optional<mode> cap);
  // "gso", "mmsg" or "single"; nothing for any other text.
  static std::optional<mode> parse(const std::string& text);
  static const char* name(mode how);

  datagram_batch();
  ~datagram_batch();
  datagram_batch(const datagram_batch&) = delete;
  datagram_batch& operator=(const datagram_batch&) = delete;

  bool empty() const { return m_count == 0; }
  bool full() const { return m_count == kCapacity; }
  unsigned size() const { return m_count; }
  uint32_t bytes() const { return m_used; }
  // Copies a datagram in at the end; false (nothing copied) when full or it is longer than
  // kMaxDatagram.
  bool add(const uint8_t* data, uint32_t length);
  // Moves every datagram of `other` in behind this batch's own, as far as they fit; the
  // ones that did not fit stay in `other`.
  void take_from(datagram_batch& other);
  void clear();

  // Sends the datagrams in order from fd to `to` without blocking, as `how` says; takes out
  // those that went and returns how many. `error` is the errno of the first that did not
  // go, 0 when all went. When the route refuses a GSO send (a device that cannot cut it),
  // the run goes again as single datagrams and `how` becomes mmsg for later sends.
  unsigned send(int fd, const sockaddr_in& to, mode& how, int& error);

 private:
  struct message;

  // The datagrams [first, end) grouped into messages as `how` groups them; how many made.
  unsigned build(unsigned first, const sockaddr_in& to, mode how);
  // Sends the messages built; how many datagrams went. error as for send.
  unsigned transmit(int fd, unsigned messages, mode how, int& error);
  void drop_front(unsigned count);

  std::unique_ptr<uint8_t[]> m_data;  // the datagrams back to back
  uint32_t m_offset[kCapacity + 1] = {};
  unsigned m_count = 0;
  uint32_t m_used = 0;
  std::unique_ptr<message> m_messages;  // built for each send
};

#endif
