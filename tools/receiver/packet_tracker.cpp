/*
 * Puts packets back in sequence order by tracking early payloads in held_, holes in missing_ and
 * abandoned holes in given_up_. add() widens the wire number, opens or fills gaps and calls
 * deliver(), which moves next_ forward while the number there is held or given up. due_requests()
 * has to be called regularly: besides listing what to ask for, it abandons holes, without which
 * delivery would stay stuck behind them.
 */
#include "tools/receiver/packet_tracker.h"

#include <algorithm>
#include <utility>

namespace {
constexpr int64_t kSequenceSpan = int64_t{1} << 25;
}

packet_tracker::packet_tracker(const settings& s, int64_t first, payload_sink sink)
    : settings_(s), sink_(std::move(sink)) {
  if (first >= 0) {
    next_ = first;
    // Set one below first, so that a run whose opening packets are lost still opens a gap from
    // first on.
    highest_ = first - 1;
  }
}

int64_t packet_tracker::widen(uint32_t sequence) const {
  const int64_t base = highest_ >= 0 ? highest_ : next_;
  if (base < 0) return sequence & (kSequenceSpan - 1);
  // The distance is taken modulo 2^25 and read as signed, so the nearest candidate wins. With base
  // 33554430, sequence 2 gives diff 4 and becomes 33554434; from there, sequence 33554430 gives -4
  // and goes back to 33554430.
  int64_t diff = (int64_t{sequence} - (base & (kSequenceSpan - 1))) & (kSequenceSpan - 1);
  if (diff >= kSequenceSpan / 2) diff -= kSequenceSpan;
  return base + diff;
}

packet_tracker::verdict packet_tracker::add(uint32_t sequence, bool end, const uint8_t* payload,
                                            size_t size, int64_t now_ms) {
  if (broken_) return verdict::refused;
  const int64_t n = widen(sequence);
  if (n < 0) return verdict::refused;
  if (next_ < 0) {
    next_ = n;
    highest_ = n - 1;
  }
  if (n < next_ || held_.count(n)) {
    ++duplicates_;
    return verdict::duplicate;
  }
  ++received_;
  // Repeated end-of-file packets carry numbers past the end: nothing to keep.
  if (end_ >= 0 && n > end_) return verdict::fresh;
  if (n > highest_ + 1) {
    if (static_cast<uint64_t>(n - highest_ - 1) > settings_.max_gap) {
      broken_ = true;
      return verdict::refused;
    }
    open_gap(highest_ + 1, n - 1, now_ms);
  }
  // A gap filled before anybody asked for it was only reordering.
  bool was_missing = given_up_.erase(n) > 0;
  auto gap = missing_.find(n);
  if (gap != missing_.end()) {
    was_missing = gap->second.requests > 0;
    if (was_missing) recovery_ms_.push_back(now_ms - gap->second.first_request_ms);
    missing_.erase(gap);
  }
  highest_ = std::max(highest_, n);
  if (end && (end_ < 0 || n < end_)) {
    end_ = n;
    trim_after_end();
  }
  held_.emplace(n, std::vector<uint8_t>(payload, payload + size));
  // This packet is still processed; the next add() is the one refused.
  if (held_.size() > settings_.max_buffered) broken_ = true;
  if (was_missing) ++recovered_;
  deliver();
  return was_missing ? verdict::recovered : verdict::fresh;
}

void packet_tracker::open_gap(int64_t from, int64_t to, int64_t now_ms) {
  for (int64_t n = from; n <= to; ++n) {
    missing_.emplace(n, gap{now_ms + settings_.request_delay_ms, 0});
    ++gaps_;
  }
}

void packet_tracker::trim_after_end() {
  missing_.erase(missing_.upper_bound(end_), missing_.end());
  given_up_.erase(given_up_.upper_bound(end_), given_up_.end());
  held_.erase(held_.upper_bound(end_), held_.end());
}

// Example: with next_ 5, packets 5, 6 and 8 held and 7 given up, it hands on 5, 6 and 8 and leaves
// next_ at 9. An empty payload skips the sink but still moves next_.
void packet_tracker::deliver() {
  for (;;) {
    auto held = held_.find(next_);
    if (held != held_.end()) {
      bytes_ += held->second.size();
      if (sink_ && !held->second.empty()) sink_(held->second.data(), held->second.size());
      held_.erase(held);
    } else if (given_up_.erase(next_) == 0) {
      return;
    }
    ++next_;
  }
}

std::vector<uint32_t> packet_tracker::due_requests(int64_t now_ms, size_t most) {
  std::vector<uint32_t> due;
  for (auto it = missing_.begin(); it != missing_.end() && due.size() < most;) {
    gap& g = it->second;
    if (g.next_request_ms > now_ms) {
      ++it;
    } else if (g.requests >= settings_.max_requests) {
      // With the default settings a hole found at 0 ms is asked for at 20, 220 and so on up to
      // 3820 ms, and given up from 4020 ms.
      ++lost_;
      given_up_.insert(it->first);
      it = missing_.erase(it);
    } else {
      due.push_back(static_cast<uint32_t>(it->first & (kSequenceSpan - 1)));
      if (g.requests == 0) g.first_request_ms = now_ms;
      ++g.requests;
      ++requested_;
      g.next_request_ms = now_ms + settings_.retry_ms;
      ++it;
    }
  }
  // A number given up above may have been the one holding back buffered packets.
  deliver();
  return due;
}

void packet_tracker::flush() {
  for (auto& held : held_) {
    bytes_ += held.second.size();
    if (sink_ && !held.second.empty()) sink_(held.second.data(), held.second.size());
  }
  lost_ += missing_.size();
  held_.clear();
  missing_.clear();
  given_up_.clear();
}
