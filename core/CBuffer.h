#ifndef RELAYKEEPER_CORE_CBUFFER_H
#define RELAYKEEPER_CORE_CBUFFER_H

#include <atomic>
#include <cstdint>
#include <memory>

class CBufferPool;

// A packet buffer: a fixed-capacity byte area with a window of valid bytes and an atomic
// count of its holders. The valid bytes are `length` bytes from data + offset.
//
// Pool buffers are claimed with CBufferPool::GetBuffer (count 1); every further holder
// calls add_ref() before taking it, and every holder ends with release(). Nobody deletes
// a pool buffer: the last release hands it back to its pool.
//
// Owner: its holders together. Threads: any; the count is atomic, and the bytes are written
// only by a holder that has the buffer alone, before it hands the buffer on.
class CBuffer {
 public:
  // A buffer over memory it does not own; only a pool makes these.
  CBuffer(uint8_t* data, unsigned long capacity);
  // A buffer that owns `capacity` bytes (not cleared) and belongs to no pool.
  explicit CBuffer(unsigned long capacity);
  virtual ~CBuffer();

  CBuffer(const CBuffer&) = delete;
  CBuffer& operator=(const CBuffer&) = delete;

  // Drops one holder and returns the new count; at 0 the buffer is free again. A release of
  // a buffer that nobody holds is logged and changes nothing. The count knows how many hold
  // the buffer, not who: a stray release that comes after the buffer was freed and claimed
  // again is taken as one of its new holders', frees it under them without a line, and lets
  // the next claim hand it out while they still use it. Only the holders' own discipline
  // (one release each, none after it) keeps that from happening.
  int release();
  void add_ref();

  uint8_t* begin() const { return data + offset; }

  uint32_t offset = 0;
  uint8_t* data;
  uint32_t length = 0;
  std::atomic<int32_t> refcount{0};
  std::shared_ptr<CBufferPool> pool;
  const bool owns_data;
  const uint32_t capacity;
};

#endif
