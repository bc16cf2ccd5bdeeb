#ifndef RELAYKEEPER_CORE_CBUFFERPOOL_H
#define RELAYKEEPER_CORE_CBUFFERPOOL_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "core/CBuffer.h"

// A pool of equal-sized buffers. It grows in blocks under a lock, never shrinks, and hands
// buffers out without a lock. Always owned through a shared pointer: every claimed buffer
// holds a reference, so the pool lives until its owner and all its buffers have let go.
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

 private:
  static constexpr unsigned kSlots = 256;

  using chunk = std::vector<std::unique_ptr<CBuffer>>;

  uint32_t next(uint32_t position) const;
  CBuffer* buffer_at(uint32_t position) const;

  std::atomic<chunk*> m_chunks[kSlots];
  // The buffer claimed last, where the next walk starts: slot in bits 31-24, index in 23-0.
  std::atomic<uint32_t> m_cursor{0};
  uint32_t m_size = 0;
  mutable std::mutex m_mutex;
  std::vector<std::unique_ptr<uint8_t[]>> m_blocks;  // one per filled slot, in slot order
  const uint32_t m_buffer_size;
  const uint16_t m_grow_step;
};

#endif
