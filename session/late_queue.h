#ifndef RELAYKEEPER_SESSION_LATE_QUEUE_H
#define RELAYKEEPER_SESSION_LATE_QUEUE_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <set>

class CBuffer;
class old_data_provider;

// The sequence numbers a receiver asked for again and that have not been re-sent yet, each
// once, smallest first. It holds at most kCapacity numbers: a request past that is dropped
// (one log line for each run of drops), so a flood of requests cannot grow it without end.
//
// Owner: the download sink. Threads: none of its own; the sink calls it under its lock.
class late_queue {
 public:
  static constexpr std::size_t kCapacity = 4096;

  // Whether a packet could go out now; asked before each read.
  using room = std::function<bool()>;
  // Sends one re-read packet; false when it cannot go out now.
  using sender = std::function<bool(CBuffer* packet, uint32_t sequence)>;

  void add(uint32_t sequence);
  // Reads every queued packet again from `provider` (none: nothing to read) and sends it,
  // smallest number first; a number the provider has nothing for is dropped. Before each
  // read `has_room` is asked, so that a packet that could not leave is not read for nothing
  // (a full rate window refuses every offer until it has room again). When there is no room
  // or a send fails, that number and the ones after it stay queued and false comes back.
  // `served` grows by the numbers taken out. The provider's buffers stay the provider's.
  bool drain(old_data_provider* provider, const room& has_room, const sender& send,
             uint32_t& served);
  void clear();

  bool empty() const { return m_sequences.empty(); }
  std::size_t size() const { return m_sequences.size(); }

 private:
  std::set<uint32_t> m_sequences;
  bool m_overflow_logged = false;
};

#endif
