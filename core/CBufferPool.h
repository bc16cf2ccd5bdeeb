#ifndef RELAYKEEPER_CORE_CBUFFERPOOL_H
#define RELAYKEEPER_CORE_CBUFFERPOOL_H

#include <atomic>
#include <cstdint>
#include <memory>

#include "core/CBuffer.h"
#include "core/mutex.h"

// A pool of equal-sized buffers. It grows in blocks under a lock, never shrinks, and hands
// buffers out without a lock. Always owned through a shared pointer: every claimed buffer
// holds a reference, so the pool lives until its owner and all its buffers have let go.
//
// A block is reserved, not filled: its memory reads as zeros and costs nothing until a
// buffer of it is first handed out. Claims go round the buffers handed out so far (from
// the one after the buffer claimed last) and take a buffer never used before only when
// every one of those is held, so the memory a pool costs follows the most buffers it ever
// had out at once, not its size.
//
// Threads: any. GetBuffer takes no lock while a buffer used before is free; it takes the
// pool's mutex to hand out a buffer for the first time, as set_size does to grow.
class CBufferPool : public std::enable_shared_from_this<CBufferPool> {
 public:
  CBufferPool(unsigned long buffer_size, unsigned short grow_step);
  virtual ~CBufferPool();

  CBufferPool(const CBufferPool&) = delete;
  CBufferPool& operator=(const CBufferPool&) = delete;

  // Grows the pool to at least n buffers; smaller or equal sizes change nothing.
  void set_size(unsigned long n);
  // Claims a free buffer (count 1, offset 0), or null with a log line when none is free.
  CBuffer* GetBuffer();

  uint32_t buffer_size() const { return m_buffer_size; }
  uint32_t size() const;
  // How many buffers have ever been handed out: the part of the pool that costs memory.
  uint32_t used() const;

 private:
  static constexpr unsigned kSlots = 256;
  struct chunk;

  // The walk's next position among the buffers below `frontier`.
  uint32_t next(uint32_t position, uint32_t frontier) const;
  CBuffer* buffer_at(uint32_t position) const;
  // Hands out the first buffer never used, or null when there is none; takes m_mutex.
  CBuffer* claim_unused() EXCLUDES(m_mutex);
  // The position after the unused buffer at `frontier`.
  uint32_t advance(uint32_t frontier) const REQUIRES(m_mutex);

  std::atomic<chunk*> m_chunks[kSlots];
  // The buffer claimed last, where the next walk starts: slot in bits 31-24, index in 23-0.
  std::atomic<uint32_t> m_cursor{0};
  // The first buffer never handed out: every buffer before it has been, and no walk goes
  // past it (see advance).
  std::atomic<uint32_t> m_frontier{0};
  mutable mutex m_mutex;
  uint32_t m_size GUARDED_BY(m_mutex) = 0;
  const uint32_t m_buffer_size;
  const uint16_t m_grow_step;
};

#endif
