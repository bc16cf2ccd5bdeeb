#include <chrono>
#include <cstdint>
#include <deque>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/condition.h"
#include "core/mutex_lock.h"

namespace {

// A bounded queue of producers and consumers on one mutex and two conditions, the consumers
// waiting with and without deadlines: every item arrives once, none is lost to a missed
// wake-up, and ThreadSanitizer sees the lock hand-overs inside the waits.
class bounded_queue {
 public:
  void push(int value) {
    mutex_lock hold(m_lock);
    while (m_items.size() >= kCapacity) m_not_full.wait(m_lock);
    m_items.push_back(value);
    m_not_empty.notify_one();
  }

  // false once the queue is closed and empty.
  bool pop(int* value, bool timed) {
    mutex_lock hold(m_lock);
    while (m_items.empty() && !m_closed) {
      if (timed) {
        m_not_empty.wait_for(m_lock, std::chrono::microseconds(200));
      } else {
        m_not_empty.wait(m_lock);
      }
    }
    if (m_items.empty()) return false;
    *value = m_items.front();
    m_items.pop_front();
    m_not_full.notify_one();
    return true;
  }

  void close() {
    mutex_lock hold(m_lock);
    m_closed = true;
    m_not_empty.notify_all();
  }

 private:
  static constexpr std::size_t kCapacity = 8;
  mutex m_lock;
  condition m_not_empty;
  condition m_not_full;
  std::deque<int> m_items GUARDED_BY(m_lock);
  bool m_closed GUARDED_BY(m_lock) = false;
};

TEST(ConditionStress, ProducersAndConsumersLoseNothing) {
  constexpr int kProducers = 4;
  constexpr int kConsumers = 4;
  constexpr int kItems = 5000;  // a producer's
  bounded_queue queue;
  std::vector<int64_t> sums(kConsumers, 0);
  std::vector<int> counts(kConsumers, 0);
  std::vector<std::thread> consumers;
  for (int i = 0; i < kConsumers; ++i) {
    consumers.emplace_back([&, i] {
      int value = 0;
      while (queue.pop(&value, i % 2 == 0)) {
        sums[i] += value;
        ++counts[i];
      }
    });
  }
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&] {
      for (int v = 1; v <= kItems; ++v) queue.push(v);
    });
  }
  for (auto& t : producers) t.join();
  queue.close();
  for (auto& t : consumers) t.join();
  int64_t sum = 0;
  int count = 0;
  for (int i = 0; i < kConsumers; ++i) {
    sum += sums[i];
    count += counts[i];
  }
  EXPECT_EQ(count, kProducers * kItems);
  EXPECT_EQ(sum, int64_t{kProducers} * kItems * (kItems + 1) / 2);
}

}  // namespace
