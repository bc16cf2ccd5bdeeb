#ifndef RELAYKEEPER_TESTS_SUPPORT_SOILED_POOL_H
#define RELAYKEEPER_TESTS_SUPPORT_SOILED_POOL_H

#include <cstdint>
#include <cstring>
#include <memory>

#include "core/CBufferPool.h"
#include "support/buffer_helpers.h"

// Fills every free buffer of the pool with `fill`, as buffers look when they come back from
// an earlier use: whatever a writer does not set goes out as 0xAA, where a test sees it.
inline void soil(CBufferPool& pool, uint8_t fill = 0xAA) {
  const auto buffers = claim_all(pool);
  for (CBuffer* b : buffers) std::memset(b->data, fill, b->capacity);
  release_all(buffers);
}

// A pool of n buffers of `size` bytes whose buffers come back filled with 0xAA.
inline std::shared_ptr<CBufferPool> make_soiled_pool(unsigned n, uint32_t size = 1452) {
  auto pool = std::make_shared<CBufferPool>(size, 1);
  pool->set_size(n);
  soil(*pool);
  return pool;
}

#endif
