#ifndef RELAYKEEPER_TOOLS_LOAD_SESSION_FLEET_H
#define RELAYKEEPER_TOOLS_LOAD_SESSION_FLEET_H

#include <netinet/in.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "tools/receiver/receiver_session.h"

// Many receiver sessions in one process and one thread, each on a UDP socket of its own
// (the server keys a session by its client's address and port), woken through one epoll
// set. Every session behaves as the real receiver does: keep-alives with the flow byte,
// retransmission requests for its gaps, answers to the server's messages. Payload handed on
// in order is counted per session, or given to a sink of the caller's.
//
// Owner: the caller; not thread-safe, one thread adds, steps and removes. Linux only (epoll).
namespace rk_tools {

class session_fleet {
 public:
  // Held by pointer only: its session's sink points back at it.
  struct member {
    member(receiver_settings s, packet_tracker::payload_sink sink);
    member(const member&) = delete;
    member& operator=(const member&) = delete;

    uint64_t delivered = 0;  // payload bytes handed on in order
    int fd = -1;
    receiver_session session;
  };

  // Throws std::runtime_error when the epoll set cannot be made.
  explicit session_fleet(const sockaddr_in& server);
  ~session_fleet();

  session_fleet(const session_fleet&) = delete;
  session_fleet& operator=(const session_fleet&) = delete;

  // Opens a socket on the loopback address (or any address for a remote server) and starts
  // the session. A sink given here sees the payload as well as the count. nullptr when no
  // socket could be opened.
  member* add(receiver_settings settings, packet_tracker::payload_sink sink = nullptr);
  // Sends what the session still has to send (its stop), closes its socket and forgets it.
  void remove(member* m);

  // Waits up to wait_ms for datagrams, hands them on, ticks every session whose 10 ms have
  // come, and sends whatever they have to send.
  void step(int wait_ms);
  // Ends every running session (each sends its stop) and sends the stops.
  void abort_all(const char* why);

  const std::vector<std::unique_ptr<member>>& members() const { return members_; }
  static int64_t now_ms();

 private:
  void receive(member& m);
  void flush(member& m);

  sockaddr_in server_{};
  int epoll_fd_ = -1;
  std::vector<std::unique_ptr<member>> members_;
  std::vector<uint8_t> buffer_;
  int64_t next_tick_ms_ = 0;
};

}  // namespace rk_tools

#endif
