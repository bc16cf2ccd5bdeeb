/*
 * Checks atomic_map, which keeps several copies of a sorted table: look-ups read the current copy,
 * while an accepted write fills the next copy in turn and makes it current. Most tests store
 * handlers tagged with their endpoint, so a value found can be checked against the key searched.
 * The copy number shows whether a write was accepted, since a refused one leaves it alone. A key
 * with a gate stops a reader in mid-search to show when a writer has to wait, and a stress test
 * runs readers and writers together.
 */
#include "transport/atomic_map.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include <boost/asio/ip/udp.hpp>
#include <gtest/gtest.h>

#include "transport/UDPNetworkHandler.h"

namespace {

using boost::asio::ip::address_v4;
using boost::asio::ip::make_address;
using udp_endpoint = boost::asio::ip::udp::endpoint;

// A handler that knows the endpoint it was registered for.
struct tagged_handler : UDPNetworkHandler {
  explicit tagged_handler(udp_endpoint k) : key(k) {}
  // No test here delivers a datagram; handlers serve only as values to store and tell apart.
  bool handleReceive(const boost::system::error_code&, unsigned, CBuffer*, bool) override {
    return false;
  }
  // Fixed at construction, so the stress test's threads can read it without a lock.
  const udp_endpoint key;
};

using handler_ptr = std::shared_ptr<UDPNetworkHandler>;
using endpoint_map = atomic_map<udp_endpoint, handler_ptr, 1024, 8>;

udp_endpoint ep(const char* address, uint16_t port) { return {make_address(address), port}; }

// The i-th of many distinct IPv4 endpoints.
udp_endpoint nth(uint32_t i) { return {address_v4(0x0A000000u + i / 7), uint16_t(1000 + i % 7)}; }

// Each call makes a new object, so two handlers for the same key still compare as different
// values.
handler_ptr handler_for(const udp_endpoint& k) { return std::make_shared<tagged_handler>(k); }

// The cast is unchecked: the pointer must be non-null and come from handler_for.
udp_endpoint key_of(const handler_ptr& h) { return static_cast<tagged_handler&>(*h).key; }

// GoogleTest builds a new fixture for each test, so each starts with an empty map whose current
// copy is 0. The tests that follow the copy number depend on that.
class AtomicMap : public ::testing::Test {
 protected:
  std::unique_ptr<endpoint_map> map = std::make_unique<endpoint_map>();
};

TEST_F(AtomicMap, EmptyMapFindsNothingAndLeavesOutAlone) {
  handler_ptr out = handler_for(ep("1.2.3.4", 5));
  handler_ptr before = out;
  EXPECT_FALSE(map->find(ep("1.2.3.4", 5), out));
  EXPECT_FALSE(map->find(udp_endpoint(), out));
  EXPECT_EQ(out, before);
  EXPECT_FALSE(map->erase(ep("1.2.3.4", 5)));
  EXPECT_EQ(map->current_copy(), 0);
}

// The map keeps its copies sorted by this order; binary search depends on it.
TEST_F(AtomicMap, EndpointOrder) {
  const udp_endpoint ordered[] = {
      ep("0.0.0.0", 0),  ep("10.0.0.1", 1),     ep("10.0.0.1", 5000),
      ep("10.0.0.2", 1), ep("192.168.0.1", 80), ep("255.255.255.255", 65535),
      ep("::", 0),       ep("::1", 1),          ep("fe80::1", 1),
  };
  for (size_t i = 0; i + 1 < std::size(ordered); ++i) {
    EXPECT_TRUE(ordered[i] < ordered[i + 1]) << ordered[i] << " < " << ordered[i + 1];
    EXPECT_FALSE(ordered[i + 1] < ordered[i]);
    EXPECT_FALSE(ordered[i] == ordered[i + 1]);
  }
}

TEST_F(AtomicMap, InsertFindReplaceErase) {
  // Inserted out of order, with keys that differ only in port or only in family.
  const udp_endpoint keys[] = {ep("10.0.0.2", 1),    ep("10.0.0.1", 5000), ep("::1", 5000),
                               ep("10.0.0.1", 5001), ep("0.0.0.0", 0),     ep("192.168.0.1", 1)};
  for (const auto& k : keys) EXPECT_TRUE(map->insert(k, handler_for(k)));
  for (const auto& k : keys) {
    handler_ptr out;
    ASSERT_TRUE(map->find(k, out)) << k;
    EXPECT_EQ(key_of(out), k);
  }
  handler_ptr out;
  EXPECT_FALSE(map->find(ep("10.0.0.1", 5002), out));
  EXPECT_FALSE(map->find(ep("::1", 5001), out));

  handler_ptr replacement = handler_for(keys[0]);
  EXPECT_TRUE(map->insert(keys[0], replacement));
  ASSERT_TRUE(map->find(keys[0], out));
  EXPECT_EQ(out, replacement);

  EXPECT_TRUE(map->erase(keys[1]));
  EXPECT_FALSE(map->find(keys[1], out));
  EXPECT_FALSE(map->erase(keys[1]));
  // The erase must take out its own key only, so the neighbours on both sides are looked up again.
  for (const auto& k : keys) {
    if (k == keys[1]) continue;
    EXPECT_TRUE(map->find(k, out)) << k;
  }
}

TEST_F(AtomicMap, FirstKeyFromFindsTheNextKeyInOrder) {
  udp_endpoint out = ep("9.9.9.9", 9);
  EXPECT_FALSE(map->first_key_from(udp_endpoint(), out));
  EXPECT_EQ(out, ep("9.9.9.9", 9));
  for (const auto& k : {ep("10.0.0.1", 5000), ep("10.0.0.3", 1), ep("10.0.0.1", 7)})
    ASSERT_TRUE(map->insert(k, handler_for(k)));
  const struct {
    udp_endpoint from;
    udp_endpoint first;
  } cases[] = {
      {ep("0.0.0.0", 0), ep("10.0.0.1", 7)},
      {ep("10.0.0.1", 7), ep("10.0.0.1", 7)},
      {ep("10.0.0.1", 8), ep("10.0.0.1", 5000)},
      {ep("10.0.0.2", 0), ep("10.0.0.3", 1)},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(map->first_key_from(c.from, out)) << c.from;
    EXPECT_EQ(out, c.first) << c.from;
  }
  EXPECT_FALSE(map->first_key_from(ep("10.0.0.3", 2), out));
}

// Erasing with a value removes the entry only while that value is still the stored one. The holder
// of an old handler can thus ask for its removal without taking out the handler that replaced it.
TEST_F(AtomicMap, ConditionalEraseKeepsAReplacement) {
  const udp_endpoint k = ep("10.0.0.1", 5000);
  handler_ptr old_handler = handler_for(k);
  handler_ptr new_handler = handler_for(k);
  ASSERT_TRUE(map->insert(k, old_handler));
  ASSERT_TRUE(map->insert(k, new_handler));
  int copy = map->current_copy();

  EXPECT_FALSE(map->erase(k, old_handler));
  EXPECT_EQ(map->current_copy(), copy);
  handler_ptr out;
  ASSERT_TRUE(map->find(k, out));
  EXPECT_EQ(out, new_handler);

  EXPECT_TRUE(map->erase(k, new_handler));
  EXPECT_FALSE(map->find(k, out));
  EXPECT_FALSE(map->erase(k, new_handler));
}

TEST_F(AtomicMap, FullMapRefusesNewKeysButReplaces) {
  for (uint32_t i = 0; i < 1024; ++i) ASSERT_TRUE(map->insert(nth(i), handler_for(nth(i))));
  int copy = map->current_copy();

  EXPECT_FALSE(map->insert(nth(1024), handler_for(nth(1024))));
  EXPECT_EQ(map->current_copy(), copy);
  handler_ptr out;
  EXPECT_FALSE(map->find(nth(1024), out));
  // The refused insert must not have pushed out or shifted an entry.
  for (uint32_t i = 0; i < 1024; ++i) {
    ASSERT_TRUE(map->find(nth(i), out));
    ASSERT_EQ(key_of(out), nth(i));
  }

  handler_ptr replacement = handler_for(nth(1023));
  // Replacing a value needs no new slot, so it works on a full map.
  EXPECT_TRUE(map->insert(nth(1023), replacement));
  ASSERT_TRUE(map->find(nth(1023), out));
  EXPECT_EQ(out, replacement);
  EXPECT_FALSE(map->insert(nth(1024), handler_for(nth(1024))));

  EXPECT_TRUE(map->erase(nth(0)));
  EXPECT_TRUE(map->insert(nth(1024), handler_for(nth(1024))));
  EXPECT_TRUE(map->find(nth(1024), out));
}

TEST_F(AtomicMap, WritesRotateThroughTheCopies) {
  const int expected[] = {1, 2, 3, 4, 5, 6, 7, 0, 1};
  // Even steps insert a key and odd steps erase the one just inserted, so each of the nine writes
  // changes the map and moves on one copy. The eighth lands on copy 0 and the ninth on copy 1
  // again.
  for (int i = 0; i < 9; ++i) {
    if (i % 2 == 0)
      ASSERT_TRUE(map->insert(nth(i), handler_for(nth(i))));
    else
      ASSERT_TRUE(map->erase(nth(i - 1)));
    EXPECT_EQ(map->current_copy(), expected[i]) << "write " << i + 1;
  }
  // Refused writes do not move on.
  EXPECT_FALSE(map->erase(nth(100)));
  EXPECT_EQ(map->current_copy(), 1);
}

TEST_F(AtomicMap, ClearEmptiesEveryCopyAndReleasesTheHandlers) {
  std::weak_ptr<UDPNetworkHandler> watched;
  {
    handler_ptr h = handler_for(nth(3));
    watched = h;
    // Handler 3 arrives with the fourth write, in copy 4, and is carried on through 5, 6, 7, 0, 1
    // and 2. The erase is the eleventh write and fills copy 3, so the other seven copies still own
    // the handler once h is gone.
    for (uint32_t i = 0; i < 10; ++i) map->insert(nth(i), i == 3 ? h : handler_for(nth(i)));
    map->erase(nth(3));
  }
  // Older copies still hold the erased handler ...
  EXPECT_FALSE(watched.expired());
  int copy = map->current_copy();
  EXPECT_TRUE(map->clear());
  // ... until clear drops every slot.
  EXPECT_TRUE(watched.expired());
  // Clearing empties the copies in place, without moving to the next one.
  EXPECT_EQ(map->current_copy(), copy);
  handler_ptr out;
  for (uint32_t i = 0; i < 10; ++i) EXPECT_FALSE(map->find(nth(i), out));
  EXPECT_FALSE(map->find(udp_endpoint(), out));
  EXPECT_TRUE(map->insert(nth(1), handler_for(nth(1))));
  EXPECT_TRUE(map->find(nth(1), out));
}

// A key whose comparison can hold a reader inside a look-up.
struct gate {
  std::mutex m;
  std::condition_variable cv;
  bool entered = false;
  // Stays true once set, so the reader's later comparisons pass without stopping.
  bool open = false;
};

struct gated_key {
  int id = 0;
  gate* g = nullptr;  // set only on the probe a reader searches with

  // Either side may be the probe, depending on how the search orders its operands, so both are
  // checked. Stored keys carry no gate, so comparisons made by writers do not block. Waiting
  // releases the mutex, which lets the test see that the reader has arrived and then open the
  // gate.
  friend bool operator<(const gated_key& a, const gated_key& b) {
    for (gate* g : {a.g, b.g}) {
      if (!g) continue;
      std::unique_lock<std::mutex> lock(g->m);
      g->entered = true;
      g->cv.notify_all();
      g->cv.wait(lock, [g] { return g->open; });
    }
    return a.id < b.id;
  }
  friend bool operator==(const gated_key& a, const gated_key& b) { return a.id == b.id; }
};

TEST(AtomicMapReaders, AReaderInsideACopyHoldsBackOnlyTheWriteThatReusesIt) {
  auto map = std::make_unique<atomic_map<gated_key, int, 16, 8>>();
  ASSERT_TRUE(map->insert({1}, 100));  // readers now use copy 1

  gate g;
  // The async policy gives the look-up its own thread. Deferred, it would start only at
  // reader.get(), and the wait for entered below would never end.
  auto reader = std::async(std::launch::async, [&] {
    int out = 0;
    bool found = map->find({1, &g}, out);
    return found ? out : -1;
  });
  {
    // The writes must not start until the reader is inside copy 1, or they could pass that copy
    // before the look-up began.
    std::unique_lock<std::mutex> lock(g.m);
    g.cv.wait(lock, [&] { return g.entered; });
  }

  // Seven writes use copies 2..7 and 0 without waiting for the reader.
  for (int i = 2; i <= 8; ++i) ASSERT_TRUE(map->insert({i}, i));
  EXPECT_EQ(map->current_copy(), 0);

  // The eighth wants copy 1, where the reader still is.
  auto writer = std::async(std::launch::async, [&] { return map->insert({9}, 9); });
  // The writer cannot finish while the gate is shut, so this wait times out on a fast or a slow
  // machine alike.
  EXPECT_EQ(writer.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);

  {
    // Set under the mutex, so the change cannot fall between the reader's check of open and its
    // going to sleep, where the wake-up would be lost.
    std::lock_guard<std::mutex> lock(g.m);
    g.open = true;
  }
  g.cv.notify_all();
  // The reader still gets the value from copy 1, which shows the waiting writer had not touched
  // it.
  EXPECT_EQ(reader.get(), 100);
  EXPECT_TRUE(writer.get());
  EXPECT_EQ(map->current_copy(), 1);
  int out = 0;
  EXPECT_TRUE(map->find({9}, out));
  EXPECT_EQ(out, 9);
}

// Readers on several threads while writers insert and erase: every handler found is one
// that was registered for the key searched, and stays alive while held.
TEST(AtomicMapStress, ReadersAlwaysSeeAValueOfTheirKey) {
  auto map = std::make_unique<endpoint_map>();
  // Few enough keys that readers and writers keep meeting on the same ones, and far below the
  // capacity, so no insert is refused for want of room.
  constexpr uint32_t kKeys = 48;
  constexpr int kReaders = 6;
  constexpr int kWriters = 2;
  constexpr int kWritesEach = 10000;
  // Emulated targets run far slower: the deadline keeps the test short there.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  std::atomic<long> writes{0};

  std::atomic<int> writers_left{kWriters};
  std::atomic<long> hits{0};
  std::atomic<long> wrong{0};

  std::vector<std::thread> threads;
  for (int r = 0; r < kReaders; ++r) {
    threads.emplace_back([&, r] {
      std::minstd_rand rng(r + 1);
      // Kept across rounds, so each reader holds its last handler while writers may be erasing or
      // replacing it.
      handler_ptr out;
      // Readers run until the last writer has finished, so look-ups overlap the writes to the end.
      while (writers_left.load() > 0) {
        udp_endpoint k = nth(rng() % kKeys);
        if (map->find(k, out)) {
          hits.fetch_add(1, std::memory_order_relaxed);
          // Counted here and checked after the join, when no thread can change the totals any
          // more.
          if (!(key_of(out) == k)) wrong.fetch_add(1);
        }
      }
    });
  }
  for (int w = 0; w < kWriters; ++w) {
    threads.emplace_back([&, w] {
      std::minstd_rand rng(100 + w);
      for (int i = 0; i < kWritesEach && std::chrono::steady_clock::now() < deadline; ++i) {
        writes.fetch_add(1, std::memory_order_relaxed);
        udp_endpoint k = nth(rng() % kKeys);
        // About one write in three erases, so keys keep coming and going while most look-ups still
        // have something to find.
        if (rng() % 3 == 0)
          map->erase(k);
        else
          map->insert(k, handler_for(k));
      }
      writers_left.fetch_sub(1);
    });
  }
  for (auto& t : threads) t.join();

  EXPECT_EQ(wrong.load(), 0);
  EXPECT_GT(hits.load(), 0);
  EXPECT_GT(writes.load(), 8 * 8);  // every copy rebuilt many times
  handler_ptr out;
  for (uint32_t i = 0; i < kKeys; ++i) {
    if (map->find(nth(i), out)) {
      EXPECT_EQ(key_of(out), nth(i));
    }
  }
}

}  // namespace
