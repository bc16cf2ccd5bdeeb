#ifndef RELAYKEEPER_TRANSPORT_ATOMIC_MAP_H
#define RELAYKEEPER_TRANSPORT_ATOMIC_MAP_H

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <thread>
#include <utility>

#include "core/mutex_lock.h"

// A sorted map of at most N keys that is read without a lock and written rarely.
//
// It keeps M complete copies of the map. Readers use the copy that `current` names and
// announce themselves in that copy's readers count. A writer, one at a time under the
// mutex, rebuilds the copy after the current one from the current one and then publishes
// it by moving `current` on. While a copy is being rebuilt its readers count is -1; the
// writer claims a copy only when no reader is inside it, which with M copies means a
// reader would have had to stay inside one look-up for M - 1 complete writes.
//
// Everything lives inside the object: no operation allocates. K must be ordered by `<`
// and comparable by `==`; a default-constructed pair is the empty entry.
template <class K, class V, int N, int M>
class atomic_map {
  static_assert(N > 0 && M > 1, "the map needs room and at least two copies");

 public:
  using value_type = std::pair<K, V>;

  atomic_map() = default;
  virtual ~atomic_map() = default;

  atomic_map(const atomic_map&) = delete;
  atomic_map& operator=(const atomic_map&) = delete;

  // Copies key's value into out and returns true; false, with out untouched, when key is
  // absent. Lock-free and callable from any thread, also while a writer works.
  bool find(const K& key, V& out) const {
    return read([&](const copy& c, int32_t size) {
      int32_t p = position(c, size, key);
      bool found = p < size && c.slots[p].first == key;
      // The copy is taken while the count is raised: a value erased meanwhile stays alive.
      if (found) out = c.slots[p].second;
      return found;
    });
  }

  // Copies the first key that is not before `from` into out and returns true; false, with
  // out untouched, when every key is before it. Lock-free like find.
  bool first_key_from(const K& from, K& out) const {
    return read([&](const copy& c, int32_t size) {
      int32_t p = position(c, size, from);
      if (p < size) out = c.slots[p].first;
      return p < size;
    });
  }

  // Adds key with v, or replaces key's value. false only when the map is full and key is
  // new; nothing changes then.
  bool insert(const K& key, const V& v) {
    mutex_lock lock(m_mutex);
    const copy& cur = current_copy_locked();
    int32_t size = cur.size.load(std::memory_order_relaxed);
    int32_t p = position(cur, size, key);
    bool present = p < size && cur.slots[p].first == key;
    if (!present && size == N) return false;

    copy& next = claim_next();
    std::copy(cur.slots, cur.slots + p, next.slots);
    next.slots[p].first = key;
    next.slots[p].second = v;
    int32_t rest = present ? p + 1 : p;
    std::copy(cur.slots + rest, cur.slots + size, next.slots + p + 1);
    publish(next, present ? size : size + 1);
    return true;
  }

  // Removes key; false when it is absent.
  bool erase(const K& key) {
    return erase_if(key, [](const V&) { return true; });
  }

  // Removes key only while it still maps to expected, so that a handler that goes away
  // cannot remove the registration that replaced it. false when key is absent or maps to
  // another value.
  bool erase(const K& key, const V& expected) {
    return erase_if(key, [&expected](const V& v) { return v == expected; });
  }

  // Removes every key and drops every value the copies hold.
  bool clear() {
    mutex_lock lock(m_mutex);
    for (copy& c : m_copies) {
      claim(c);
      std::fill(std::begin(c.slots), std::end(c.slots), value_type());
      c.size.store(0, std::memory_order_relaxed);
      c.readers.store(0, std::memory_order_release);
    }
    return true;
  }

  // Index of the copy readers use; it moves on by one with every successful write.
  int current_copy() const { return m_current.load(std::memory_order_acquire); }

 private:
  struct copy {
    mutable std::atomic<int32_t> readers{0};  // -1 while a writer rebuilds the copy
    std::atomic<int32_t> size{0};
    // One slot past N keeps the empty entry, so the slot at `size` is always readable.
    value_type slots[N + 1];
  };

  // Spins a few rounds, then yields: on a single core the thread being waited for can
  // only make progress once the waiter gives up its time slice.
  class backoff {
   public:
    void pause() {
      if (++m_spins >= kSpinsBeforeYield) {
        m_spins = 0;
        std::this_thread::yield();
      }
    }

   private:
    static constexpr int kSpinsBeforeYield = 64;
    int m_spins = 0;
  };

  // Runs look(copy, size) inside the current copy, announced in its readers count.
  template <class Look>
  bool read(Look look) const {
    for (;;) {
      const copy& c = m_copies[m_current.load(std::memory_order_acquire)];
      int32_t n = wait_not_negative(c.readers);
      if (!c.readers.compare_exchange_strong(n, n + 1)) continue;
      const bool result = look(c, c.size.load(std::memory_order_acquire));
      c.readers.fetch_sub(1);
      return result;
    }
  }

  static int32_t wait_not_negative(const std::atomic<int32_t>& readers) {
    backoff b;
    int32_t n = readers.load();
    while (n < 0) {
      b.pause();
      n = readers.load();
    }
    return n;
  }

  // First position in slots 0..size-1 whose key is not before key.
  static int32_t position(const copy& c, int32_t size, const K& key) {
    auto before = [](const value_type& e, const K& k) { return e.first < k; };
    return static_cast<int32_t>(std::lower_bound(c.slots, c.slots + size, key, before) - c.slots);
  }

  template <class Pred>
  bool erase_if(const K& key, Pred matches) EXCLUDES(m_mutex) {
    mutex_lock lock(m_mutex);
    const copy& cur = current_copy_locked();
    int32_t size = cur.size.load(std::memory_order_relaxed);
    int32_t p = position(cur, size, key);
    if (p == size || !(cur.slots[p].first == key) || !matches(cur.slots[p].second)) return false;

    copy& next = claim_next();
    std::copy(cur.slots, cur.slots + p, next.slots);
    std::copy(cur.slots + p + 1, cur.slots + size, next.slots + p);
    publish(next, size - 1);
    return true;
  }

  const copy& current_copy_locked() const REQUIRES(m_mutex) {
    return m_copies[m_current.load(std::memory_order_relaxed)];
  }

  copy& claim_next() REQUIRES(m_mutex) {
    m_mutex.assert_held();
    copy& next = m_copies[(m_current.load(std::memory_order_relaxed) + 1) % M];
    claim(next);
    return next;
  }

  // Waits until no reader is inside c, then marks it as being rebuilt.
  static void claim(copy& c) {
    backoff b;
    for (;;) {
      int32_t n = 0;
      if (c.readers.compare_exchange_strong(n, -1)) return;
      b.pause();
    }
  }

  void publish(copy& next, int32_t size) REQUIRES(m_mutex) {
    next.size.store(size, std::memory_order_relaxed);
    next.readers.store(0, std::memory_order_release);
    m_current.store(static_cast<int32_t>(&next - m_copies), std::memory_order_release);
  }

  // Held by every writer. It guards no member as the analysis sees one: readers read the
  // copies without it, through the counts; the writer's steps REQUIRE it.
  mutex m_mutex;
  std::atomic<int32_t> m_current{0};
  copy m_copies[M];
};

#endif
