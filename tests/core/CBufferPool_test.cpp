#include "core/CBufferPool.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "support/buffer_helpers.h"
#include "support/log_capture.h"

namespace {

const std::string kOutOfBuffers = "[E] CBufferPool::GetBuffer - out of buffers";
const std::string kChunksOverflow = "[F] CBufferPool::set_size - chunks overflow";
const std::string kReleasedTooOften = "[E] CBuffer::release - released more often than held";

std::string allocating(unsigned long long bytes) {
  return "[D] CBufferPool::set_size allocating " + std::to_string(bytes);
}

TEST(CBufferPool, HandsOutEveryBufferOfAGrowthOnceThenNone) {
  log_capture log;
  auto pool = std::make_shared<CBufferPool>(1452, 0);
  pool->set_size(32);
  EXPECT_EQ(log.lines(), std::vector<std::string>{allocating(46464)});
  EXPECT_EQ(pool->size(), 32u);

  std::vector<CBuffer*> claimed;
  for (int i = 0; i < 32; ++i) {
    CBuffer* buffer = pool->GetBuffer();
    ASSERT_NE(buffer, nullptr) << "claim " << i;
    EXPECT_EQ(buffer->refcount.load(), 1);
    EXPECT_EQ(buffer->offset, 0u);
    EXPECT_EQ(buffer->pool, pool);
    EXPECT_EQ(buffer->capacity, 1452u);
    EXPECT_FALSE(buffer->owns_data);
    claimed.push_back(buffer);
  }

  // One zero-filled block: consecutive slices of 1452 bytes.
  std::vector<uint8_t*> data;
  for (CBuffer* buffer : claimed) data.push_back(buffer->data);
  std::sort(data.begin(), data.end());
  for (std::size_t i = 1; i < data.size(); ++i) EXPECT_EQ(data[i] - data[i - 1], 1452);
  const std::vector<uint8_t> zeros(1452, 0);
  for (uint8_t* slice : data) EXPECT_EQ(std::memcmp(slice, zeros.data(), zeros.size()), 0);

  log.clear();
  EXPECT_EQ(pool->GetBuffer(), nullptr);
  EXPECT_EQ(log.lines(), std::vector<std::string>{kOutOfBuffers});
  release_all(claimed);
}

TEST(CBufferPool, PoolWithoutGrowthHasNoBuffers) {
  log_capture log;
  auto pool = std::make_shared<CBufferPool>(1452, 0);
  EXPECT_EQ(pool->GetBuffer(), nullptr);
  EXPECT_EQ(log.lines(), std::vector<std::string>{kOutOfBuffers});
}

TEST(CBufferPool, SizeAtOrBelowCurrentChangesNothing) {
  auto pool = std::make_shared<CBufferPool>(100, 0);
  pool->set_size(8);
  log_capture log;
  for (unsigned long n : {8ul, 7ul, 1ul, 0ul}) pool->set_size(n);
  EXPECT_TRUE(log.lines().empty());
  EXPECT_EQ(pool->size(), 8u);
  const std::vector<CBuffer*> claimed = claim_all(*pool);
  EXPECT_EQ(claimed.size(), 8u);
  release_all(claimed);
}

// Each growth makes max(n - size, grow_step) buffers but records n as the size.
TEST(CBufferPool, GrowStepSetsTheLeastGrowth) {
  struct growth {
    unsigned long n;
    uint32_t size_after;
    unsigned long long bytes;  // 0: no growth
    std::size_t buffers_after;
  };
  struct scenario {
    unsigned short grow_step;
    std::vector<growth> growths;
  };
  const scenario scenarios[] = {
      {50, {{10, 10, 50 * 16, 50}, {20, 20, 50 * 16, 100}, {15, 20, 0, 100}}},
      {5, {{8, 8, 8 * 16, 8}, {9, 9, 5 * 16, 13}, {20, 20, 11 * 16, 24}}},
      {0, {{1, 1, 16, 1}, {3, 3, 2 * 16, 3}}},
  };
  for (const scenario& s : scenarios) {
    auto pool = std::make_shared<CBufferPool>(16, s.grow_step);
    for (const growth& g : s.growths) {
      SCOPED_TRACE("grow step " + std::to_string(s.grow_step) + ", set_size " +
                   std::to_string(g.n));
      log_capture log;
      pool->set_size(g.n);
      const std::vector<std::string> expected =
          g.bytes ? std::vector<std::string>{allocating(g.bytes)} : std::vector<std::string>{};
      EXPECT_EQ(log.lines(), expected);
      EXPECT_EQ(pool->size(), g.size_after);
      const std::vector<CBuffer*> claimed = claim_all(*pool);
      EXPECT_EQ(claimed.size(), g.buffers_after);
      EXPECT_EQ(std::set<CBuffer*>(claimed.begin(), claimed.end()).size(), claimed.size());
      release_all(claimed);
    }
  }
}

TEST(CBufferPool, SingleBufferComesBackAfterRelease) {
  auto pool = std::make_shared<CBufferPool>(64, 0);
  pool->set_size(1);
  CBuffer* first = pool->GetBuffer();
  ASSERT_NE(first, nullptr);
  {
    log_capture quiet(-1);
    EXPECT_EQ(pool->GetBuffer(), nullptr);
  }
  EXPECT_EQ(first->release(), 0);
  CBuffer* again = pool->GetBuffer();
  EXPECT_EQ(again, first);
  again->release();
}

// A release too many is a holder's fault: it is named in the log where it happens, and the
// buffer stays in its pool rather than dropping out of every later claim.
TEST(CBufferPool, ReleaseOfAFreeBufferIsLoggedAndKeepsItClaimable) {
  auto pool = std::make_shared<CBufferPool>(64, 0);
  pool->set_size(1);
  CBuffer* buffer = pool->GetBuffer();
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(buffer->release(), 0);
  {
    log_capture log;
    EXPECT_EQ(buffer->release(), 0);
    EXPECT_EQ(log.lines(), std::vector<std::string>{kReleasedTooOften});
  }
  EXPECT_EQ(buffer->refcount.load(), 0);
  EXPECT_EQ(pool->GetBuffer(), buffer);
  buffer->release();

  CBuffer owned(16);
  log_capture log;
  EXPECT_EQ(owned.release(), 0);
  EXPECT_EQ(log.lines(), std::vector<std::string>{kReleasedTooOften});
  EXPECT_EQ(owned.refcount.load(), 0);
}

// Buffers never used are handed out in order, through the chunks in slot order.
TEST(CBufferPool, UnusedBuffersComeInOrderThroughTheChunks) {
  auto pool = std::make_shared<CBufferPool>(16, 0);
  pool->set_size(3);
  pool->set_size(5);  // a second chunk of 2
  const std::vector<CBuffer*> order = claim_all(*pool);
  ASSERT_EQ(order.size(), 5u);
  uint8_t* const first_block = order[0]->data;
  EXPECT_EQ(order[1]->data, first_block + 16);
  EXPECT_EQ(order[2]->data, first_block + 32);
  uint8_t* const second_block = order[3]->data;
  EXPECT_TRUE(second_block < first_block || second_block >= first_block + 48);
  EXPECT_EQ(order[4]->data, second_block + 16);
  EXPECT_EQ(pool->used(), 5u);
  release_all(order);
}

// The walk goes round the buffers used so far, from the one after the buffer claimed last;
// a buffer never used is taken only when all of those are held.
TEST(CBufferPool, WalkGoesRoundTheUsedBuffersAndTakesANewOneOnlyWhenAllAreHeld) {
  auto pool = std::make_shared<CBufferPool>(16, 0);
  pool->set_size(8);
  for (int i = 0; i < 100; ++i) {
    CBuffer* buffer = pool->GetBuffer();
    ASSERT_NE(buffer, nullptr);
    buffer->release();
  }
  EXPECT_EQ(pool->used(), 1u);

  CBuffer* a = pool->GetBuffer();
  CBuffer* b = pool->GetBuffer();  // a is held: a new one
  CBuffer* c = pool->GetBuffer();
  EXPECT_EQ(pool->used(), 3u);
  b->release();
  EXPECT_EQ(pool->GetBuffer(), b);  // round past c and a to b
  a->release();
  c->release();
  b->release();
  std::vector<CBuffer*> seen;
  for (int i = 0; i < 5; ++i) {
    CBuffer* buffer = pool->GetBuffer();
    seen.push_back(buffer);
    buffer->release();
  }
  EXPECT_EQ(seen, (std::vector<CBuffer*>{c, a, b, c, a}));
  EXPECT_EQ(pool->used(), 3u);
}

// A large pool is address space until its buffers are used: a block of 64 MiB leaves the
// pages of a buffer it never handed out out of memory, and reads as zeros when it does.
TEST(CBufferPool, MemoryIsTouchedOnlyWhenABufferIsFirstUsed) {
  constexpr unsigned long kBuffers = 46000;  // 64 MiB of 1452-byte buffers
  auto pool = std::make_shared<CBufferPool>(1452, 0);
  pool->set_size(kBuffers);
  CBuffer* first = pool->GetBuffer();
  ASSERT_NE(first, nullptr);
  const long page = sysconf(_SC_PAGESIZE);
  const auto page_of = [page](const uint8_t* p) {
    return reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(p) / page * page);
  };
  // The buffer 40,000 buffers on lies in the same block, far from every page touched yet.
  const uint8_t* far = first->data + 40000ul * 1452;
  unsigned char resident = 1;
  ASSERT_EQ(mincore(page_of(far), static_cast<std::size_t>(page), &resident), 0);
  EXPECT_EQ(resident & 1, 0);
  EXPECT_EQ(pool->used(), 1u);

  const std::vector<uint8_t> zeros(1452, 0);
  EXPECT_EQ(std::memcmp(first->data, zeros.data(), zeros.size()), 0);
  first->release();
}

TEST(CBufferPool, LastReleaseFreesTheBufferAndKeepsItsBytes) {
  auto pool = std::make_shared<CBufferPool>(32, 0);
  pool->set_size(1);
  CBuffer* buffer = pool->GetBuffer();
  ASSERT_NE(buffer, nullptr);
  std::memcpy(buffer->data, "abcdefg", 7);
  buffer->offset = 2;
  buffer->length = 5;
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer->begin()), buffer->length), "cdefg");

  buffer->add_ref();
  EXPECT_EQ(buffer->refcount.load(), 2);
  EXPECT_EQ(buffer->release(), 1);
  EXPECT_EQ(buffer->offset, 2u);  // a holder remains: nothing reset
  EXPECT_EQ(buffer->pool, pool);
  EXPECT_EQ(buffer->release(), 0);
  EXPECT_EQ(buffer->refcount.load(), 0);
  EXPECT_EQ(buffer->offset, 0u);
  EXPECT_EQ(buffer->pool, nullptr);

  CBuffer* again = pool->GetBuffer();
  ASSERT_EQ(again, buffer);
  EXPECT_EQ(again->length, 5u);  // the pool leaves length and bytes alone
  EXPECT_EQ(std::memcmp(again->data, "abcdefg", 7), 0);
  EXPECT_EQ(again->offset, 0u);
  EXPECT_EQ(again->pool, pool);
  again->release();
}

TEST(CBufferPool, ClaimedBufferKeepsThePoolAliveUntilItsLastRelease) {
  log_capture log;
  auto pool = std::make_shared<CBufferPool>(100, 0);
  pool->set_size(2);
  const std::weak_ptr<CBufferPool> watch = pool;
  CBuffer* buffer = pool->GetBuffer();
  ASSERT_NE(buffer, nullptr);
  buffer->add_ref();  // a second holder

  pool.reset();
  EXPECT_FALSE(watch.expired());
  EXPECT_EQ(buffer->release(), 1);
  EXPECT_FALSE(watch.expired());
  log.clear();
  EXPECT_EQ(buffer->release(), 0);  // ends the pool and the buffer with it
  EXPECT_TRUE(watch.expired());
  EXPECT_EQ(log.lines(), std::vector<std::string>{"[D] CBufferPool::~CBufferPool 2"});
}

TEST(CBufferPool, OwnedBufferReleaseOnlyResetsTheOffset) {
  CBuffer buffer(1450);
  EXPECT_TRUE(buffer.owns_data);
  EXPECT_EQ(buffer.capacity, 1450u);
  EXPECT_EQ(buffer.refcount.load(), 0);
  EXPECT_EQ(buffer.pool, nullptr);
  std::memset(buffer.data, 0x5a, buffer.capacity);  // all of it is ours to write

  buffer.add_ref();
  buffer.offset = 12;
  buffer.length = 100;
  EXPECT_EQ(buffer.release(), 0);
  EXPECT_EQ(buffer.offset, 0u);
  EXPECT_EQ(buffer.length, 100u);
  EXPECT_EQ(buffer.pool, nullptr);
  EXPECT_EQ(buffer.data[1449], 0x5a);
}

// A chunk's index has 24 bits: a growth of 2^24 buffers or more is refused whole.
TEST(CBufferPool, RefusesAChunkBeyondTheIndexRange) {
  log_capture log;
  auto pool = std::make_shared<CBufferPool>(1, 0);
  pool->set_size(4);
  log.clear();
  for (unsigned long n : {4ul + (1ul << 24), 4ul + (1ul << 25), ~0ul}) {
    pool->set_size(n);
    EXPECT_EQ(log.lines(), std::vector<std::string>{kChunksOverflow}) << n;
    EXPECT_EQ(pool->size(), 4u);
    log.clear();
  }
  pool->set_size(6);  // a sound growth still goes on
  EXPECT_EQ(log.lines(), std::vector<std::string>{allocating(2)});
  const std::vector<CBuffer*> claimed = claim_all(*pool);
  EXPECT_EQ(claimed.size(), 6u);
  release_all(claimed);
}

// On the 32-bit target 2^20 buffers of 8 KiB need 8 GiB, which wraps to 0 in 32 bits.
TEST(CBufferPool, RefusesABlockLargerThanMemoryCanAddress) {
  if (sizeof(std::size_t) > 4) GTEST_SKIP() << "only a 32-bit size can overflow here";
  log_capture log;
  auto pool = std::make_shared<CBufferPool>(8192, 0);
  pool->set_size(1ul << 20);
  EXPECT_EQ(log.lines(), std::vector<std::string>{kChunksOverflow});
  EXPECT_EQ(pool->size(), 0u);
  EXPECT_EQ(pool->GetBuffer(), nullptr);
}

// All 256 slots are used and reached by the walk; a 257th growth is refused.
TEST(CBufferPool, EverySlotIsReachableAndTheLastGrowthIsRefused) {
  auto pool = std::make_shared<CBufferPool>(8, 0);
  {
    log_capture quiet(-1);
    for (unsigned long n = 1; n <= 256; ++n) pool->set_size(n);
  }
  log_capture log;
  pool->set_size(257);
  EXPECT_EQ(log.lines(), std::vector<std::string>{kChunksOverflow});
  EXPECT_EQ(pool->size(), 256u);

  log.clear();
  const std::vector<CBuffer*> claimed = claim_all(*pool);
  EXPECT_EQ(claimed.size(), 256u);
  EXPECT_EQ(std::set<CBuffer*>(claimed.begin(), claimed.end()).size(), 256u);
  EXPECT_EQ(log.lines(), std::vector<std::string>{kOutOfBuffers});
  release_all(claimed);

  // Freed, they come in the same order again (slot 0 up to 255, after the last one claimed),
  // and the walk goes on from slot 255 to slot 0.
  std::vector<CBuffer*> lap;
  for (int i = 0; i < 257; ++i) {
    CBuffer* buffer = pool->GetBuffer();
    ASSERT_NE(buffer, nullptr);
    lap.push_back(buffer);
    buffer->release();
  }
  EXPECT_TRUE(std::equal(claimed.begin(), claimed.end(), lap.begin()));
  EXPECT_EQ(lap[256], claimed[0]);
}

}  // namespace
