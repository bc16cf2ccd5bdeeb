#ifndef RELAYKEEPER_VOD_VOD_DISTRIBUTOR_THREAD_H
#define RELAYKEEPER_VOD_VOD_DISTRIBUTOR_THREAD_H

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "core/condition.h"
#include "core/mutex.h"
#include "core/thread_annotations.h"
#include "core/thread_checker.h"
#include "transport/datagram_batch.h"
#include "vod/file_vod_source.h"
#include "vod/vod_distributor.h"

// One pump thread: runs the commands queued to it, then calls work() on the current source
// of each of its links, newest first, over and over. Every work() reads its file into the
// thread's one read buffer, and what the link's sink sends during it is gathered in the
// thread's batch and leaves in one go after it; the source is then told it has left (a batch
// held up on its way is not followed by a second one at once). A pass that produced something
// keeps the rhythm of the loop: the next pass at once, a 1 ms pause after every 51st such
// pass in a row. After a pass that produced nothing it sleeps
// until the earliest time a source can send again, or a running client's sink can send
// what it holds (packets asked for again, when the rate window has room; packets the kernel
// refused): see pump_rest. With every client paused, and without clients, until woken. A
// queued command, a retransmission request to one of its sinks (wake) or end() wakes it at
// once, and the pass it runs sends what was asked for again.
//
// Owner: the distributor and every link of the thread, through shared pointers. The thread
// owns its links from add() until remove_internal deletes them; those still held when it
// ends are deleted by end().
// Threads: add_func, add, remove_and_delete, wake and count from any thread (wake also under
// a sink's lock); thread(), add_internal and remove_internal on the pump thread; start and
// end on the distributor's caller. The loop's own members (the client list, the batch, the
// read buffer) are the pump thread's alone, which m_pump checks where threads are checked;
// end takes them over once the thread is joined, and the batch is lent to one sink at a time
// (datagram_batch's rule). m_mutex guards m_commands, m_woken and m_owned only and is
// innermost: it is never held while a command runs or is destroyed, nor while a source runs.
// The sleep runs on the monotonic clock (core/condition.h), so a wall clock set back at the
// first time sync does not hold an idle thread asleep.
class vod_distributor::vod_distributor_thread {
 public:
  using command = std::function<void()>;

  vod_distributor_thread() = default;
  virtual ~vod_distributor_thread();

  vod_distributor_thread(const vod_distributor_thread&) = delete;
  vod_distributor_thread& operator=(const vod_distributor_thread&) = delete;

  void start();
  // Stops the loop at its next check or sleep, joins it, drops the queued commands and
  // deletes every link the thread still owns. Call with no lock held that a pump thread
  // may take. Idempotent.
  void end();

  int count() const { return m_count; }
  void add(vod_distributor_internal* link);
  void remove_and_delete(vod_distributor_internal* link);
  void add_func(command c);
  // Makes the thread run a pass now, or as soon as the current one has ended; any thread.
  void wake();
  // Passes the loop has made (tests).
  uint32_t passes() const { return m_passes; }

 private:
  void thread();
  void add_internal(vod_distributor_internal* link);
  void remove_internal(vod_distributor_internal* link);
  // Waits `ms` milliseconds (< 0: without end), or less when end() is called, a command
  // is queued or wake() is called meanwhile.
  void rest(int64_t ms);
  // How long the thread sleeps after a pass that produced nothing (see pump_rest; -1: until
  // woken).
  int64_t rest_ms() const;

  std::thread m_thread;
  mutex m_mutex;
  condition m_wake;
  std::vector<command> m_commands GUARDED_BY(m_mutex);
  bool m_woken GUARDED_BY(m_mutex) = false;  // wake() since the last rest
  std::set<vod_distributor_internal*> m_owned GUARDED_BY(m_mutex);
  // Bound to the pump thread at its first use; asserted wherever the next three are used
  // (rest_ms too, which is const).
  mutable thread_checker m_pump;
  std::vector<vod_distributor_internal*> m_clients;  // pump thread only
  datagram_batch m_batch;                            // pump thread only: lent to each sink
  file_vod_source::batch_buffer m_read_scratch;      // pump thread only: lent to each work()
  std::atomic<bool> m_stop{false};
  std::atomic<int32_t> m_count{0};
  std::atomic<uint32_t> m_passes{0};
};

#endif
