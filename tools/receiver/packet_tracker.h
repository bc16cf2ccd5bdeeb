#ifndef RELAYKEEPER_TOOLS_RECEIVER_PACKET_TRACKER_H
#define RELAYKEEPER_TOOLS_RECEIVER_PACKET_TRACKER_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <vector>

// Puts the packets of one run of a stream (one seek position) back in sequence order: it
// hands payloads on in order, notes the numbers that were skipped, says when each of them
// is due to be asked for again, and knows when the run is complete up to its end packet.
// Sequence numbers are the 25-bit numbers of the wire, widened here so that a wrap does not
// look like a step back.
//
// Owner: receiver_session. Not thread-safe; one thread drives it.
class packet_tracker {
 public:
  struct settings {
    int64_t request_delay_ms = 20;  // a gap may still be reordering for this long
    int64_t retry_ms = 200;         // between two requests for the same number
    int max_requests = 20;          // then the number is given up as lost
    size_t max_gap = 65536;         // a jump larger than this is taken as garbage
    size_t max_buffered = 65536;    // packets held while waiting for a gap to fill
  };
  enum class verdict { fresh, recovered, duplicate, refused };
  using payload_sink = std::function<void(const uint8_t* data, size_t size)>;

  // first: the number the run begins with, or negative when it is not known (then the
  // first packet that arrives begins it).
  packet_tracker(const settings& s, int64_t first, payload_sink sink);

  verdict add(uint32_t sequence, bool end, const uint8_t* payload, size_t size, int64_t now_ms);
  // Numbers due to be asked for now, oldest first; each one counts as asked.
  std::vector<uint32_t> due_requests(int64_t now_ms, size_t most);
  // Hands on what is buffered in order, skipping the holes, and forgets the run.
  void flush();

  bool end_seen() const { return end_ >= 0; }
  // The highest number seen, widened; -1 before the first.
  int64_t highest() const { return highest_; }
  // Every number up to and including the end packet has been handed on.
  bool complete() const { return end_ >= 0 && next_ > end_; }
  bool broken() const { return broken_; }
  size_t missing() const { return missing_.size(); }

  uint64_t received() const { return received_; }
  uint64_t duplicates() const { return duplicates_; }
  uint64_t gaps() const { return gaps_; }            // numbers found missing, each once
  uint64_t recovered() const { return recovered_; }  // arrived after being asked for
  uint64_t requested() const { return requested_; }
  uint64_t lost() const { return lost_; }    // given up
  uint64_t bytes() const { return bytes_; }  // payload handed on
  // For each number recovered, in the order they arrived: the ms from its first request to
  // its arrival.
  const std::vector<int64_t>& recovery_ms() const { return recovery_ms_; }

 private:
  struct gap {
    int64_t next_request_ms;
    int requests;
    int64_t first_request_ms = -1;
  };

  int64_t widen(uint32_t sequence) const;
  void open_gap(int64_t from, int64_t to, int64_t now_ms);
  void deliver();
  void trim_after_end();

  settings settings_;
  payload_sink sink_;
  int64_t next_ = -1;     // next number to hand on; -1 until the run has begun
  int64_t highest_ = -1;  // highest number seen
  int64_t end_ = -1;      // lowest number seen with the end mark
  bool broken_ = false;
  std::map<int64_t, std::vector<uint8_t>> held_;  // arrived ahead of a gap
  std::map<int64_t, gap> missing_;
  std::set<int64_t> given_up_;
  std::vector<int64_t> recovery_ms_;
  uint64_t received_ = 0, duplicates_ = 0, gaps_ = 0, recovered_ = 0, requested_ = 0, lost_ = 0,
           bytes_ = 0;
};

#endif
