#include "core/CBufferPool.h"

#include <algorithm>
#include <limits>

#include "core/LogWriter.h"
#include "core/log_throttle.h"

namespace {

// A position names a buffer: chunk slot in bits 31-24, index within the chunk in bits 23-0.
constexpr unsigned kIndexBits = 24;
constexpr uint32_t kMaxChunk = uint32_t{1} << kIndexBits;  // a chunk holds fewer buffers

uint32_t slot_of(uint32_t position) { return position >> kIndexBits; }
uint32_t index_of(uint32_t position) { return position & (kMaxChunk - 1); }
uint32_t make_position(uint32_t slot, uint32_t index) { return slot << kIndexBits | index; }

// The largest block one allocation can make: 4 GiB - 1 on the 32-bit target.
constexpr uint64_t kMaxBlockBytes = std::numeric_limits<std::size_t>::max();

}  // namespace

CBufferPool::CBufferPool(unsigned long buffer_size, unsigned short grow_step)
    : m_buffer_size(static_cast<uint32_t>(buffer_size)), m_grow_step(grow_step) {
  for (auto& slot : m_chunks) slot.store(nullptr, std::memory_order_relaxed);
}

CBufferPool::~CBufferPool() {
  RK_LOG(1) << "CBufferPool::~CBufferPool " << m_size << std::endl;
  for (auto& slot : m_chunks) delete slot.load(std::memory_order_relaxed);
  // The blocks go with m_blocks, after every buffer over them.
}

uint32_t CBufferPool::size() const {
  std::lock_guard<std::mutex> hold(m_mutex);
  return m_size;
}

void CBufferPool::set_size(unsigned long n) {
  std::lock_guard<std::mutex> hold(m_mutex);
  if (n <= m_size) return;

  // Slots fill in order, one block each. Sizes are checked in 64 bits, so that neither the
  // count nor the bytes can wrap into a small block that the buffers would run past.
  const std::size_t slot = m_blocks.size();
  const uint64_t count = std::max<uint64_t>(n - m_size, m_grow_step);
  if (slot == kSlots || count >= kMaxChunk || count * m_buffer_size > kMaxBlockBytes) {
    RK_LOG(5) << "CBufferPool::set_size - chunks overflow" << std::endl;
    return;
  }
  const uint64_t bytes = count * m_buffer_size;

  RK_LOG(1) << "CBufferPool::set_size allocating " << bytes << std::endl;
  // Built whole before it is published; a failed allocation leaves the pool as it was.
  std::unique_ptr<uint8_t[]> block(new uint8_t[static_cast<std::size_t>(bytes)]());
  auto grown = std::make_unique<chunk>();
  grown->reserve(static_cast<std::size_t>(count));
  for (std::size_t i = 0; i < count; ++i) {
    grown->push_back(std::make_unique<CBuffer>(block.get() + i * m_buffer_size, m_buffer_size));
  }
  m_blocks.push_back(std::move(block));

  // The requested size, not the buffers made: a later growth compares with this.
  m_size = static_cast<uint32_t>(n);
  m_chunks[slot].store(grown.release(), std::memory_order_release);
}

// The walk goes on through the position's chunk, then the following chunks in slot order,
// and back to the first buffer at the first empty slot or after the last slot.
uint32_t CBufferPool::next(uint32_t position) const {
  const uint32_t slot = slot_of(position);
  const uint32_t index = index_of(position) + 1;
  const chunk* current = m_chunks[slot].load(std::memory_order_acquire);
  if (current && index < current->size()) return make_position(slot, index);
  const uint32_t next_slot = (slot + 1) % kSlots;
  return m_chunks[next_slot].load(std::memory_order_acquire) ? make_position(next_slot, 0) : 0;
}

CBuffer* CBufferPool::buffer_at(uint32_t position) const {
  const chunk* c = m_chunks[slot_of(position)].load(std::memory_order_acquire);
  return c ? (*c)[index_of(position)].get() : nullptr;
}

CBuffer* CBufferPool::GetBuffer() {
  // The cursor only says where to start; walks that start at the same place are harmless,
  // since the count's compare-and-swap alone decides who gets a buffer. The walk reads each
  // count before it tries to swap it: a held buffer then costs a plain load, not a locked
  // instruction that takes the count's cache line from the thread that holds the buffer.
  const uint32_t start = m_cursor.load(std::memory_order_relaxed);
  uint32_t position = start;
  do {
    position = next(position);
    CBuffer* buffer = buffer_at(position);
    int32_t free_count = 0;
    if (buffer && buffer->refcount.load(std::memory_order_relaxed) == 0 &&
        buffer->refcount.compare_exchange_strong(free_count, 1, std::memory_order_seq_cst)) {
      m_cursor.store(position, std::memory_order_relaxed);
      buffer->offset = 0;
      buffer->pool = shared_from_this();
      return buffer;
    }
  } while (position != start);

  // Every datagram of a flood can end here: the line must not flood the log in turn.
  RK_LOG_LIMITED(4, "CBufferPool::GetBuffer - out of buffers") << std::endl;
  return nullptr;
}
