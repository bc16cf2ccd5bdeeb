#ifndef RELAYKEEPER_TESTS_SUPPORT_BUFFER_HELPERS_H
#define RELAYKEEPER_TESTS_SUPPORT_BUFFER_HELPERS_H

#include <vector>

#include "core/CBufferPool.h"

// Claims until the pool answers null: every buffer that is free now.
inline std::vector<CBuffer*> claim_all(CBufferPool& pool) {
  std::vector<CBuffer*> claimed;
  while (CBuffer* buffer = pool.GetBuffer()) claimed.push_back(buffer);
  return claimed;
}

inline void release_all(const std::vector<CBuffer*>& buffers) {
  for (CBuffer* buffer : buffers) buffer->release();
}

// Buffers of the pool held by someone (a pending read, a handler): claims every free one
// and gives them back. Call it only while nothing claims or releases on other threads.
inline unsigned buffers_in_use(CBufferPool& pool) {
  const std::vector<CBuffer*> claimed = claim_all(pool);
  release_all(claimed);
  return pool.size() - static_cast<unsigned>(claimed.size());
}

#endif
