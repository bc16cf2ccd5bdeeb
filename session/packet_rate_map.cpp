/*
 * Keeps one limit per address in a hash table, beside a list that orders the addresses by last
 * write. set and learn both write through store, which must keep the two containers holding the
 * same addresses; find does not change the order.
 */
#include "session/packet_rate_map.h"

#include "core/mutex_lock.h"

// At least 1, since store would otherwise evict from an empty list.
packet_rate_map::packet_rate_map(std::size_t capacity) : m_capacity(capacity ? capacity : 1) {}

std::optional<uint32_t> packet_rate_map::find(uint32_t address) const {
  mutex_lock lock(m_mutex);
  const auto it = m_entries.find(address);
  if (it == m_entries.end()) return std::nullopt;
  return it->second.limit;
}

void packet_rate_map::set(uint32_t address, uint32_t limit) {
  mutex_lock lock(m_mutex);
  store(address, limit);
}

uint32_t packet_rate_map::learn(uint32_t address, uint32_t limit) {
  mutex_lock lock(m_mutex);
  const auto it = m_entries.find(address);
  uint32_t value = limit;
  if (it != m_entries.end() && it->second.limit >= limit) {
    // An entry of 300 and a limit of 150 give 250.
    value = static_cast<uint32_t>((2ull * it->second.limit + limit + 2) / 3);
  }
  store(address, value);
  return value;
}

std::size_t packet_rate_map::size() const {
  mutex_lock lock(m_mutex);
  return m_entries.size();
}

void packet_rate_map::clear() {
  mutex_lock lock(m_mutex);
  m_entries.clear();
  m_by_age.clear();
}

void packet_rate_map::store(uint32_t address, uint32_t limit) {
  m_mutex.assert_held();
  const auto it = m_entries.find(address);
  if (it != m_entries.end()) {
    it->second.limit = limit;
    // splice moves the node without invalidating the stored iterator.
    m_by_age.splice(m_by_age.end(), m_by_age, it->second.age);
    return;
  }
  if (m_entries.size() >= m_capacity) {
    // Erased first, while the list still holds the address.
    m_entries.erase(m_by_age.front());
    m_by_age.pop_front();
  }
  m_by_age.push_back(address);
  m_entries.emplace(address, entry{limit, std::prev(m_by_age.end())});
}
