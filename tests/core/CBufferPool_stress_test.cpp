#include "core/CBufferPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "support/buffer_helpers.h"
#include "support/log_capture.h"

namespace {

using steady = std::chrono::steady_clock;

constexpr auto kRunTime = std::chrono::seconds(2);
constexpr int kThreads = 6;

// Each buffer's holders as the test counts them. A holder is counted before the pool
// learns of it and uncounted before it releases, so a claim must always find none.
class holder_table {
 public:
  explicit holder_table(const std::vector<CBuffer*>& buffers)
      : m_holders(new std::atomic<int>[buffers.size()]()) {
    for (std::size_t i = 0; i < buffers.size(); ++i) m_index.emplace(buffers[i], i);
  }

  bool known(CBuffer* buffer) const { return m_index.count(buffer) != 0; }
  // False when somebody else holds the buffer already.
  bool claimed(CBuffer* buffer) { return holders(buffer).fetch_add(1) == 0; }
  void added(CBuffer* buffer) { holders(buffer).fetch_add(1); }
  void releasing(CBuffer* buffer) { holders(buffer).fetch_sub(1); }
  int count(CBuffer* buffer) { return holders(buffer).load(); }

 private:
  std::atomic<int>& holders(CBuffer* buffer) { return m_holders[m_index.at(buffer)]; }

  std::unordered_map<CBuffer*, std::size_t> m_index;  // read-only once built
  std::unique_ptr<std::atomic<int>[]> m_holders;
};

// Buffers handed from one thread to another, each with the tag its bytes must carry.
class mailbox {
 public:
  void post(CBuffer* buffer, uint8_t tag) {
    std::lock_guard<std::mutex> hold(m_mutex);
    m_items.emplace_back(buffer, tag);
  }
  bool take(std::pair<CBuffer*, uint8_t>& item) {
    std::lock_guard<std::mutex> hold(m_mutex);
    if (m_items.empty()) return false;
    item = m_items.front();
    m_items.pop_front();
    return true;
  }

 private:
  std::mutex m_mutex;
  std::deque<std::pair<CBuffer*, uint8_t>> m_items;
};

bool carries_bytes(const CBuffer* buffer, uint8_t tag) {
  for (uint32_t i = 0; i < buffer->capacity; ++i) {
    if (buffer->data[i] != tag) return false;
  }
  return true;
}

bool carries(const CBuffer* buffer, uint8_t tag) {
  return carries_bytes(buffer, tag) && buffer->length == tag;
}

struct churn {
  std::shared_ptr<CBufferPool> pool;
  holder_table& holders;
  mailbox& handed;
  steady::time_point deadline;
  std::atomic<unsigned> violations{0};
  std::atomic<unsigned> claims{0};

  void check(bool ok) {
    if (!ok) violations.fetch_add(1);
  }

  void release(CBuffer* buffer) {
    holders.releasing(buffer);
    check(buffer->release() >= 0);
  }

  void take_handed() {
    std::pair<CBuffer*, uint8_t> item;
    if (!handed.take(item)) return;
    check(carries(item.first, item.second));  // a second holder only reads
    release(item.first);
  }

  // Ends one buffer this thread holds alone: a plain release, an add_ref/release pair, or a
  // hand-over to whichever thread takes it from the mailbox.
  void let_go(CBuffer* buffer, uint8_t tag, unsigned how) {
    check(carries(buffer, tag));
    switch (how % 3) {
      case 0:
        holders.releasing(buffer);
        check(buffer->release() == 0);
        break;
      case 1:
        holders.added(buffer);
        buffer->add_ref();
        holders.releasing(buffer);
        check(buffer->release() == 1);
        holders.releasing(buffer);
        check(buffer->release() == 0);
        break;
      default:
        holders.added(buffer);
        buffer->add_ref();
        handed.post(buffer, tag);
        release(buffer);
        break;
    }
  }

  void run(uint8_t tag) {
    constexpr std::size_t kMaxHeld = 8;
    std::minstd_rand random(tag);
    std::vector<CBuffer*> held;
    while (steady::now() < deadline) {
      if (held.size() < kMaxHeld) {
        if (CBuffer* buffer = pool->GetBuffer()) {
          claims.fetch_add(1, std::memory_order_relaxed);
          check(holders.known(buffer) && holders.claimed(buffer));
          check(buffer->refcount.load() == 1 && buffer->offset == 0 && buffer->pool == pool);
          std::memset(buffer->data, tag, buffer->capacity);  // a race here if shared
          buffer->length = tag;
          held.push_back(buffer);
        }
      }
      if (!held.empty() && (held.size() == kMaxHeld || random() % 2 == 0)) {
        const std::size_t i = random() % held.size();
        CBuffer* buffer = held[i];
        held[i] = held.back();
        held.pop_back();
        let_go(buffer, tag, random());
      }
      take_handed();
    }
    for (CBuffer* buffer : held) let_go(buffer, tag, 0);
  }
};

TEST(CBufferPoolStress, EachBufferHasOneOwnerAtATime) {
  log_capture quiet(5);  // exhaustion is expected here; keep its lines out
  auto pool = std::make_shared<CBufferPool>(64, 0);
  pool->set_size(40);  // fewer than the threads may hold together
  const std::vector<CBuffer*> all = claim_all(*pool);
  ASSERT_EQ(all.size(), 40u);
  release_all(all);

  holder_table holders(all);
  mailbox handed;
  churn work{pool, holders, handed, steady::now() + kRunTime};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&work, t] { work.run(uint8_t(t + 1)); });
  for (std::thread& thread : threads) thread.join();
  work.take_handed();
  for (std::pair<CBuffer*, uint8_t> item; handed.take(item);) work.release(item.first);

  EXPECT_EQ(work.violations.load(), 0u);
  EXPECT_GT(work.claims.load(), 0u);
  // Every buffer came back: all of them can be claimed again, none is counted as held.
  const std::vector<CBuffer*> again = claim_all(*pool);
  EXPECT_EQ(std::set<CBuffer*>(again.begin(), again.end()),
            std::set<CBuffer*>(all.begin(), all.end()));
  for (CBuffer* buffer : all) EXPECT_EQ(holders.count(buffer), 0);
  release_all(again);
}

// Threads claim from a pool none of whose buffers has been used: first uses (under the
// pool's lock) race with walks round the buffers used so far (without it). Each claim is
// marked and found intact before its release, and the pool has used no more buffers than
// were ever held at once.
TEST(CBufferPoolStress, FirstUsesRaceWithWalks) {
  log_capture quiet(5);
  constexpr unsigned kHeldEach = 6;
  constexpr uint32_t kBuffers = 4096;  // far more than the threads hold together
  auto pool = std::make_shared<CBufferPool>(64, 0);
  pool->set_size(kBuffers);
  std::atomic<unsigned> violations{0};
  std::atomic<unsigned> claims{0};
  const steady::time_point deadline = steady::now() + kRunTime / 2;
  auto claimer = [&](uint8_t tag) {
    std::minstd_rand random(tag);
    std::vector<CBuffer*> held;
    while (steady::now() < deadline) {
      if (held.size() < kHeldEach) {
        CBuffer* buffer = pool->GetBuffer();
        if (!buffer || buffer->refcount.load() != 1) {
          violations.fetch_add(1);
          continue;
        }
        claims.fetch_add(1, std::memory_order_relaxed);
        std::memset(buffer->data, tag, buffer->capacity);
        held.push_back(buffer);
      }
      if (held.size() == kHeldEach || random() % 3 == 0) {
        const std::size_t i = random() % held.size();
        if (!carries_bytes(held[i], tag)) violations.fetch_add(1);
        held[i]->release();
        held[i] = held.back();
        held.pop_back();
      }
    }
    for (CBuffer* buffer : held) buffer->release();
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) threads.emplace_back(claimer, uint8_t(t + 1));
  for (std::thread& thread : threads) thread.join();

  EXPECT_EQ(violations.load(), 0u);
  EXPECT_GT(claims.load(), 0u);
  // A buffer is used for the first time only when a walk found every used one held, which
  // holds the pool near what the threads held together (36); a walk that starts after the
  // buffer claimed last over the whole pool would have gone through all 4,096. (A walk may
  // see a buffer held that is freed behind it, so the bound leaves room for such races.)
  EXPECT_LE(pool->used(), kThreads * kHeldEach * 4);
  const std::vector<CBuffer*> all = claim_all(*pool);
  EXPECT_EQ(all.size(), kBuffers);
  EXPECT_EQ(std::set<CBuffer*>(all.begin(), all.end()).size(), all.size());
  release_all(all);
}

// Claimers walk the pool while it grows chunk by chunk up to its last slot; each marks
// its claim with a token of its own and finds it intact before it releases.
TEST(CBufferPoolStress, GrowsWhileOthersClaim) {
  log_capture quiet(5);
  constexpr unsigned kChunk = 4;
  auto pool = std::make_shared<CBufferPool>(32, 0);
  pool->set_size(kChunk);

  std::atomic<bool> stop{false};
  std::atomic<unsigned> claims{0};
  std::atomic<unsigned> violations{0};
  auto claimer = [&](uint32_t id) {
    std::vector<std::pair<CBuffer*, uint64_t>> held;
    uint64_t serial = 0;
    for (unsigned round = 0; !stop.load(); ++round) {
      if (held.size() < 8) {
        if (CBuffer* buffer = pool->GetBuffer()) {
          claims.fetch_add(1);
          const uint64_t token = uint64_t{id} << 40 | ++serial;
          std::memset(buffer->data, 0, buffer->capacity);
          std::memcpy(buffer->data, &token, sizeof token);
          held.emplace_back(buffer, token);
        }
      }
      if (held.size() == 8 || (!held.empty() && round % 3 == 0)) {
        uint64_t found;
        std::memcpy(&found, held.front().first->data, sizeof found);
        if (found != held.front().second) violations.fetch_add(1);
        held.front().first->release();
        held.erase(held.begin());
      }
    }
    for (auto& item : held) item.first->release();
  };
  std::vector<std::thread> threads;
  for (uint32_t t = 0; t < 4; ++t) threads.emplace_back(claimer, t + 1);

  // Each growth waits until the claimers have moved on, so growths and walks interleave.
  const steady::time_point give_up = steady::now() + std::chrono::seconds(20);
  bool stalled = false;
  for (unsigned slots = 1; slots < 256 && !stalled; ++slots) {
    const unsigned seen = claims.load();
    while (claims.load() < seen + 8 && !(stalled = steady::now() > give_up)) {
      std::this_thread::yield();
    }
    pool->set_size((slots + 1) * kChunk);
  }
  const unsigned seen = claims.load();
  while (claims.load() < seen + 2048 && !(stalled = steady::now() > give_up)) {
    std::this_thread::yield();
  }
  stop = true;
  for (std::thread& thread : threads) thread.join();

  ASSERT_FALSE(stalled) << "claimers stopped making progress";
  EXPECT_EQ(violations.load(), 0u);
  pool->set_size(257 * kChunk);  // every slot is taken
  EXPECT_EQ(pool->size(), 256 * kChunk);
  const std::vector<CBuffer*> all = claim_all(*pool);
  EXPECT_EQ(all.size(), 256 * kChunk);
  EXPECT_EQ(std::set<CBuffer*>(all.begin(), all.end()).size(), all.size());
  for (CBuffer* buffer : all) std::memset(buffer->data, 0xff, buffer->capacity);
  release_all(all);
}

// The owner drops the pool while other threads still hold its buffers; their releases
// race, and whichever is last ends the pool, once, with every buffer of it.
TEST(CBufferPoolStress, LastReleaseOnAnyThreadEndsThePoolOnce) {
  constexpr int kRounds = 100;
  constexpr int kHolders = 4;
  constexpr int kEach = 4;
  log_capture log(1);
  for (int round = 0; round < kRounds; ++round) {
    auto pool = std::make_shared<CBufferPool>(32, 0);
    pool->set_size(kHolders * kEach);
    const std::weak_ptr<CBufferPool> watch = pool;

    // Every holder releases what it holds; half of the buffers have a second holder on the
    // next thread, so two releases race on one count.
    std::vector<std::vector<CBuffer*>> held(kHolders);
    for (int h = 0; h < kHolders; ++h) {
      for (int i = 0; i < kEach; ++i) {
        CBuffer* buffer = pool->GetBuffer();
        ASSERT_NE(buffer, nullptr);
        held[h].push_back(buffer);
        if (i % 2 == 0) {
          buffer->add_ref();
          held[(h + 1) % kHolders].push_back(buffer);
        }
      }
    }
    std::promise<void> go;
    const std::shared_future<void> released = go.get_future().share();
    std::vector<std::thread> holders;
    for (const std::vector<CBuffer*>& mine : held) {
      holders.emplace_back([mine, released] {
        released.wait();
        for (CBuffer* buffer : mine) buffer->release();
      });
    }
    pool.reset();
    go.set_value();
    for (std::thread& holder : holders) holder.join();
    EXPECT_TRUE(watch.expired()) << "round " << round;
  }
  EXPECT_EQ(log.count("[D] CBufferPool::~CBufferPool " + std::to_string(kHolders * kEach)),
            static_cast<std::size_t>(kRounds));
}

}  // namespace
