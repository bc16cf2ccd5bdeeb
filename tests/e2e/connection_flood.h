#ifndef RELAYKEEPER_TESTS_E2E_CONNECTION_FLOOD_H
#define RELAYKEEPER_TESTS_E2E_CONNECTION_FLOOD_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace e2e {

// Holds many TCP connections to a server open without ever sending a whole request, as a
// hostile client does: half stay silent, half trickle one byte of an endless head now and
// then. Every connection the server closes is opened again, a few each round of the flood's
// loop (some thousands a second). The connections come
// from several addresses of the loopback network, the first of them 127.0.0.1. Their sockets
// are numbered FD_SETSIZE and above, so the process needs a descriptor limit that high.
//
// Owner: one test. Threads: its own, which does all the work; started by the constructor and
// joined by the destructor, which closes every connection.
class connection_flood {
 public:
  connection_flood(uint16_t port, int connections, int addresses,
                   std::chrono::milliseconds trickle_every);
  ~connection_flood();

  connection_flood(const connection_flood&) = delete;
  connection_flood& operator=(const connection_flood&) = delete;

  // Connections that were open and then closed by the server.
  int closed_by_server() const;
  // true once count connections were made (in all, those closed since included), false when
  // within did not see so many.
  bool wait_for_connections(int count, std::chrono::milliseconds within);

 private:
  enum class state { connecting, open };
  struct slot {
    int fd = -1;
    state now = state::connecting;
    bool trickles = false;
    uint32_t source = 0;  // host order
  };

  void run();
  void open_slot(slot& s);
  // Handles what poll said about s; false when the server closed or refused it.
  bool serve(slot& s, short events);

  const uint16_t m_port;
  const std::chrono::milliseconds m_trickle_every;
  std::vector<slot> m_slots;
  std::atomic<bool> m_stop{false};
  mutable std::mutex m_lock;
  std::condition_variable m_connected;
  int m_connections = 0;
  int m_closed_by_server = 0;
  std::thread m_thread;
};

}  // namespace e2e

#endif
