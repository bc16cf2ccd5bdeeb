// Claiming and releasing a receive buffer: once per datagram read and once per packet sent.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "core/CBuffer.h"
#include "core/CBufferPool.h"

namespace {

constexpr unsigned long kBufferSize = 1452;
constexpr unsigned long kPoolSize = 2048;

// One claim and its release, with `range(0)` buffers of the pool held by others: the claim
// walks past them, as it does when most sessions have packets in flight.
void BM_BufferPoolClaimRelease(benchmark::State& state) {
  auto pool = std::make_shared<CBufferPool>(kBufferSize, 0);
  pool->set_size(kPoolSize);
  std::vector<CBuffer*> held;
  for (int64_t i = 0; i < state.range(0); ++i) held.push_back(pool->GetBuffer());

  for (auto _ : state) {
    CBuffer* buffer = pool->GetBuffer();
    benchmark::DoNotOptimize(buffer);
    buffer->release();
  }
  for (CBuffer* buffer : held) buffer->release();
}
BENCHMARK(BM_BufferPoolClaimRelease)
    ->Arg(0)
    ->Arg(kPoolSize / 2)
    ->Arg(kPoolSize - 16)
    ->Arg(kPoolSize - 1);

// The I/O threads claiming and releasing from one pool at once.
void BM_BufferPoolClaimReleaseShared(benchmark::State& state) {
  static std::shared_ptr<CBufferPool> pool = [] {
    auto p = std::make_shared<CBufferPool>(kBufferSize, 0);
    p->set_size(kPoolSize);
    return p;
  }();
  for (auto _ : state) {
    CBuffer* buffer = pool->GetBuffer();
    benchmark::DoNotOptimize(buffer);
    buffer->release();
  }
}
BENCHMARK(BM_BufferPoolClaimReleaseShared)->ThreadRange(1, 8)->UseRealTime();

// The I/O threads claiming and releasing at once from a receive pool that has all but 16 of
// its buffers in flight: every walk passes the held buffers, whose counts the holders' threads
// keep changing.
void BM_BufferPoolClaimReleaseSharedNearlyFull(benchmark::State& state) {
  static std::shared_ptr<CBufferPool> pool;
  static std::vector<CBuffer*> held;
  if (state.thread_index() == 0) {  // the threads start the timed loop together, after this
    pool = std::make_shared<CBufferPool>(kBufferSize, 0);
    pool->set_size(kPoolSize);
    for (unsigned long i = 0; i < kPoolSize - 16; ++i) held.push_back(pool->GetBuffer());
  }
  for (auto _ : state) {
    CBuffer* buffer = pool->GetBuffer();
    benchmark::DoNotOptimize(buffer);
    buffer->release();
  }
  if (state.thread_index() == 0) {  // and end it together, before this
    for (CBuffer* buffer : held) buffer->release();
    held.clear();
    pool.reset();
  }
}
BENCHMARK(BM_BufferPoolClaimReleaseSharedNearlyFull)->ThreadRange(1, 8)->UseRealTime();

}  // namespace
