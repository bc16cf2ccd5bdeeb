#ifndef RELAYKEEPER_VOD_PUMP_REST_H
#define RELAYKEEPER_VOD_PUMP_REST_H

#include <algorithm>
#include <cstdint>

// How long a pump thread sleeps after a pass that produced nothing: until the earliest time
// one of its links has something to do, so that no source is late for its time. A link's
// time is its source's (file_vod_source::idle_ms: the pacing's next packet or end mark;
// never, while paused or stopped, which only a command changes) or, when earlier, its
// sink's pending sends (data_sink::pending_send_ms: what the kernel refused, numbers asked
// for again that wait for the rate window). A paused source sends nothing, not even what
// its sink holds, so its sink's pending sends keep nobody awake. The rest is at least 1 ms
// (a source whose time has come yet produced nothing waits for its sink) and at most
// max_ms, a bound for whatever wakes no one.
//
// Owner: the pump thread, one for each rest. Threads: the pump thread only.
class pump_rest {
 public:
  static constexpr int64_t until_woken = -1;
  static constexpr int64_t max_ms = 1000;

  // One link: its source's time in ms from now (negative: none), and a call that answers
  // its sink's pending time (negative: nothing pending), asked only when it may matter.
  template <typename PendingMs>
  void add(int64_t source_ms, PendingMs pending_ms) {
    if (source_ms < 0) return;
    if (source_ms > 0) {
      const int64_t pending = pending_ms();
      if (pending >= 0) source_ms = std::min(source_ms, pending);
    }
    if (m_earliest < 0 || source_ms < m_earliest) m_earliest = source_ms;
  }

  // The milliseconds to sleep, or until_woken.
  int64_t ms() const {
    return m_earliest < 0 ? until_woken : std::clamp<int64_t>(m_earliest, 1, max_ms);
  }

 private:
  int64_t m_earliest = until_woken;
};

#endif
