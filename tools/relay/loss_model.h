#ifndef RELAYKEEPER_TOOLS_RELAY_LOSS_MODEL_H
#define RELAYKEEPER_TOOLS_RELAY_LOSS_MODEL_H

#include <cstddef>
#include <cstdint>
#include <deque>
#include <random>
#include <vector>

// Decides what happens to each datagram of one direction of the lossy relay: dropped at
// random, dropped in a burst, sent twice, or held back and sent after later ones. Every
// datagram draws the same four random numbers whatever happens to it, so that one seed
// gives one sequence of fates, on every host.
//
// Owner: lossy_relay (or a test). Not thread-safe; the relay calls it under its lock.
namespace rk_tools {

struct loss_settings {
  double loss = 0;        // chance that a datagram is dropped
  double burst_rate = 0;  // chance that a datagram begins a burst of drops
  int burst_length = 3;   // datagrams dropped by one burst, the first included
  double duplicate = 0;   // chance that a datagram is sent twice
  double reorder = 0;     // chance that a datagram is held back
  int reorder_depth = 2;  // later datagrams that overtake a held one
  uint32_t seed = 1;
};

struct loss_counters {
  uint64_t seen = 0;
  uint64_t passed = 0;  // sent at least once
  uint64_t dropped = 0;
  uint64_t burst_dropped = 0;
  uint64_t bursts = 0;
  uint64_t duplicated = 0;
  uint64_t reordered = 0;
};

class loss_model {
 public:
  using datagram = std::vector<uint8_t>;

  explicit loss_model(const loss_settings& settings);

  // The datagrams to send now, in order, after this one came in.
  std::vector<datagram> pass(datagram d, int64_t now_ms);
  // Held datagrams that have waited at least hold_ms: nothing came to overtake them.
  std::vector<datagram> release(int64_t now_ms, int64_t hold_ms);

  size_t held() const { return held_.size(); }
  const loss_counters& counters() const { return counters_; }

 private:
  struct held_datagram {
    datagram bytes;
    int overtakers_left;
    int64_t since_ms;
  };

  double draw() { return static_cast<double>(random_()) / 4294967296.0; }
  void overtake(std::vector<datagram>& out);

  loss_settings settings_;
  std::mt19937 random_;
  int burst_left_ = 0;
  std::deque<held_datagram> held_;
  loss_counters counters_;
};

}  // namespace rk_tools

#endif
