#ifndef RELAYKEEPER_TESTS_E2E_STAMPED_RECEIVER_H
#define RELAYKEEPER_TESTS_E2E_STAMPED_RECEIVER_H

#include <netinet/in.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tools/receiver/receiver_session.h"

namespace e2e {

// One receiver session, on a thread of its own, over a socket that asks the kernel for the
// time each datagram arrived (SO_TIMESTAMPNS): the bursts the server puts on the wire are
// measured as the kernel took them in, not as a busy test thread got round to reading them.
// The socket binds to `local` (a loopback address), any port; it takes what comes from the
// server's port.
//
// Owner: the test. Threads: the session runs on the receiver's thread; wait_for_media and
// cancel from the test's; arrivals and the report once join returned.
class stamped_receiver {
 public:
  stamped_receiver(rk_tools::receiver_settings settings, uint16_t server_port,
                   const std::string& local = "127.0.0.1", int64_t time_limit_ms = 60000);
  ~stamped_receiver();

  stamped_receiver(const stamped_receiver&) = delete;
  stamped_receiver& operator=(const stamped_receiver&) = delete;

  // true once `packets` first copies of media datagrams arrived; false when the session
  // ended first or 30 s passed.
  bool wait_for_media(uint64_t packets);
  void cancel();
  const rk_tools::receiver_report& join();
  // The kernel's receive times of the media datagrams' first copies, re-sends left out (ns
  // of the system clock), in order.
  const std::vector<int64_t>& arrivals() const { return m_arrivals; }

  // The most datagrams that arrived within any span of `span_ns`.
  static size_t largest_burst(const std::vector<int64_t>& arrivals, int64_t span_ns);
  // The sizes of the runs of datagrams that arrived less than `gap_ns` after the one before.
  static std::vector<size_t> runs(const std::vector<int64_t>& arrivals, int64_t gap_ns);

 private:
  void run(int64_t time_limit_ms);
  // Reads what waits on the socket into the session; false when the socket failed.
  bool read_waiting(int64_t now_ms);
  void flush();

  rk_tools::receiver_session m_session;
  int m_fd = -1;
  sockaddr_in m_server{};
  bool m_media_seen = false;  // the datagram being read was a first copy (receiver's thread)
  std::vector<int64_t> m_arrivals;
  rk_tools::receiver_report m_report;
  std::mutex m_lock;
  std::condition_variable m_changed;
  uint64_t m_media = 0;   // under m_lock
  bool m_done = false;    // under m_lock
  bool m_cancel = false;  // under m_lock
  std::thread m_thread;
};

}  // namespace e2e

#endif
