#ifndef RELAYKEEPER_SESSION_PACKET_RATE_MAP_H
#define RELAYKEEPER_SESSION_PACKET_RATE_MAP_H

#include <cstddef>
#include <cstdint>
#include <list>
#include <optional>
#include <unordered_map>

#include "core/mutex.h"

// The packet-rate limit last learned for each client address, so that a client's next
// download session starts at the rate its last one ended with. Values are kept as written;
// every reader clamps them to its own session's bounds.
//
// Owner: process-wide (download_sink::rate_map()), or a test's own. Threads: any; one lock
// over the table, taken by every operation and never held while calling out. It holds at
// most `capacity` addresses: writing one more forgets the one updated least recently.
class packet_rate_map {
 public:
  static constexpr std::size_t kCapacity = 4096;

  explicit packet_rate_map(std::size_t capacity = kCapacity);

  packet_rate_map(const packet_rate_map&) = delete;
  packet_rate_map& operator=(const packet_rate_map&) = delete;

  // The address is an IPv4 address as a number in host order.
  std::optional<uint32_t> find(uint32_t address) const;
  // Replaces the entry (the fast limit of a session's first report).
  void set(uint32_t address, uint32_t limit);
  // Follows a rise at once and a fall slowly: the entry becomes `limit` when there was none
  // or it was lower, else (2 x entry + limit + 2) / 3. Returns the new entry.
  uint32_t learn(uint32_t address, uint32_t limit);

  std::size_t size() const;
  void clear();

 private:
  struct entry {
    uint32_t limit;
    std::list<uint32_t>::iterator age;  // position in m_by_age
  };

  // Writes the entry and makes it the most recently updated.
  void store(uint32_t address, uint32_t limit) REQUIRES(m_mutex);

  const std::size_t m_capacity;
  mutable mutex m_mutex;
  std::unordered_map<uint32_t, entry> m_entries GUARDED_BY(m_mutex);
  std::list<uint32_t> m_by_age GUARDED_BY(m_mutex);  // least recently updated first
};

#endif
