#include "core/CBufferPool.h"

#include <algorithm>
#include <limits>
#include <new>

#include "core/LogWriter.h"
#include "core/log_throttle.h"
#include "core/mapped_memory.h"
#include "core/mutex_lock.h"

namespace {

// A position names a buffer: chunk slot in bits 31-24, index within the chunk in bits 23-0.
// Slots fill in order, so positions compare as the walk meets them.
constexpr unsigned kIndexBits = 24;
constexpr uint32_t kMaxChunk = uint32_t{1} << kIndexBits;  // a chunk holds fewer buffers
// The frontier once every buffer of all 256 slots has been used: no buffer has this
// position, since a chunk holds fewer than 2^24.
constexpr uint32_t kAllUsed = 0xFFFFFFFFu;

uint32_t slot_of(uint32_t position) { return position >> kIndexBits; }
uint32_t index_of(uint32_t position) { return position & (kMaxChunk - 1); }
uint32_t make_position(uint32_t slot, uint32_t index) { return slot << kIndexBits | index; }

// The largest mapping one growth can make: 4 GiB - 1 on the 32-bit target.
constexpr uint64_t kMaxBlockBytes = std::numeric_limits<std::size_t>::max();

// Where the buffers' bytes start behind the room for `count` CBuffer objects.
constexpr uint64_t kBytesAlign = 16;
uint64_t bytes_at(uint64_t count) {
  return (count * sizeof(CBuffer) + kBytesAlign - 1) / kBytesAlign * kBytesAlign;
}

}  // namespace

// The buffers of one growth in one mapping: the room for their CBuffer objects, then their
// bytes, so that the first buffers share a page with the objects. An object is built when
// its buffer is first handed out.
struct CBufferPool::chunk {
  chunk(uint32_t count, uint32_t buffer_size)
      : count(count),
        buffer_size(buffer_size),
        memory(static_cast<std::size_t>(bytes_at(count) + uint64_t{count} * buffer_size)) {}

  CBuffer* object(uint32_t index) const {
    return reinterpret_cast<CBuffer*>(memory.data()) + index;
  }
  CBuffer* build(uint32_t index) const {
    uint8_t* bytes = memory.data() + bytes_at(count) + std::size_t{index} * buffer_size;
    return new (object(index)) CBuffer(bytes, buffer_size);
  }
  void destroy_first(uint32_t built) const {
    for (uint32_t i = 0; i < built; ++i) object(i)->~CBuffer();
  }

  const uint32_t count;
  const uint32_t buffer_size;
  const mapped_memory memory;
};

CBufferPool::CBufferPool(unsigned long buffer_size, unsigned short grow_step)
    : m_buffer_size(static_cast<uint32_t>(buffer_size)), m_grow_step(grow_step) {
  for (auto& slot : m_chunks) slot.store(nullptr, std::memory_order_relaxed);
}

CBufferPool::~CBufferPool() {
  RK_LOG(1) << "CBufferPool::~CBufferPool " << m_size << std::endl;
  const uint32_t frontier = m_frontier.load(std::memory_order_relaxed);
  for (uint32_t slot = 0; slot < kSlots; ++slot) {
    const chunk* c = m_chunks[slot].load(std::memory_order_relaxed);
    if (!c) break;
    const uint32_t built = frontier == kAllUsed || slot < slot_of(frontier) ? c->count
                           : slot == slot_of(frontier)                      ? index_of(frontier)
                                                                            : 0;
    c->destroy_first(built);
    delete c;
  }
}

uint32_t CBufferPool::size() const {
  mutex_lock hold(m_mutex);
  return m_size;
}

uint32_t CBufferPool::used() const {
  mutex_lock hold(m_mutex);
  const uint32_t frontier = m_frontier.load(std::memory_order_relaxed);
  uint32_t total = 0;
  for (uint32_t slot = 0; slot < kSlots; ++slot) {
    const chunk* c = m_chunks[slot].load(std::memory_order_relaxed);
    if (!c || (frontier != kAllUsed && slot > slot_of(frontier))) break;
    total += frontier != kAllUsed && slot == slot_of(frontier) ? index_of(frontier) : c->count;
  }
  return total;
}

void CBufferPool::set_size(unsigned long n) {
  mutex_lock hold(m_mutex);
  if (n <= m_size) return;

  // Slots fill in order. Sizes are checked in 64 bits, so that neither the count nor the
  // bytes can wrap into a small block that the buffers would run past.
  unsigned slot = 0;
  while (slot < kSlots && m_chunks[slot].load(std::memory_order_relaxed)) ++slot;
  const uint64_t count = std::max<uint64_t>(n - m_size, m_grow_step);
  if (slot == kSlots || count >= kMaxChunk ||
      bytes_at(count) + count * m_buffer_size > kMaxBlockBytes) {
    RK_LOG(5) << "CBufferPool::set_size - chunks overflow" << std::endl;
    return;
  }
  const uint64_t bytes = count * m_buffer_size;

  RK_LOG(1) << "CBufferPool::set_size allocating " << bytes << std::endl;
  // A failed mapping throws before anything changed.
  chunk* grown = new chunk(static_cast<uint32_t>(count), m_buffer_size);

  // The requested size, not the buffers made: a later growth compares with this.
  m_size = static_cast<uint32_t>(n);
  // The frontier is at or before this slot's first buffer: no walk enters the new chunk
  // before a first use has built its buffer.
  m_chunks[slot].store(grown, std::memory_order_release);
}

// The walk goes on through the position's chunk, then the following chunks in slot order,
// and back to the first buffer at the frontier, at the first empty slot or after the last.
uint32_t CBufferPool::next(uint32_t position, uint32_t frontier) const {
  const uint32_t slot = slot_of(position);
  const uint32_t index = index_of(position) + 1;
  const chunk* current = m_chunks[slot].load(std::memory_order_acquire);
  uint32_t following = 0;
  if (current && index < current->count) {
    following = make_position(slot, index);
  } else if (slot + 1 < kSlots && m_chunks[slot + 1].load(std::memory_order_acquire)) {
    following = make_position(slot + 1, 0);
  }
  return following < frontier ? following : 0;
}

CBuffer* CBufferPool::buffer_at(uint32_t position) const {
  const chunk* c = m_chunks[slot_of(position)].load(std::memory_order_acquire);
  return c->object(index_of(position));
}

// The first buffer of the next slot whether or not it has a chunk yet: a growth then fills
// the slot behind the frontier.
uint32_t CBufferPool::advance(uint32_t frontier) const {
  m_mutex.assert_held();
  const uint32_t slot = slot_of(frontier);
  const chunk* current = m_chunks[slot].load(std::memory_order_relaxed);
  if (index_of(frontier) + 1 < current->count) return frontier + 1;
  return slot + 1 < kSlots ? make_position(slot + 1, 0) : kAllUsed;
}

CBuffer* CBufferPool::claim_unused() {
  mutex_lock hold(m_mutex);
  const uint32_t frontier = m_frontier.load(std::memory_order_relaxed);
  if (frontier == kAllUsed || !m_chunks[slot_of(frontier)].load(std::memory_order_relaxed)) {
    return nullptr;
  }
  // Built and claimed before the frontier passes it: no walk sees it half made.
  CBuffer* buffer =
      m_chunks[slot_of(frontier)].load(std::memory_order_relaxed)->build(index_of(frontier));
  buffer->refcount.store(1, std::memory_order_relaxed);
  buffer->pool = shared_from_this();
  m_frontier.store(advance(frontier), std::memory_order_release);
  m_cursor.store(frontier, std::memory_order_relaxed);
  return buffer;
}

CBuffer* CBufferPool::GetBuffer() {
  // The cursor only says where to start; walks that start at the same place are harmless,
  // since the count's compare-and-swap alone decides who gets a buffer. The walk reads each
  // count before it tries to swap it: a held buffer then costs a plain load, not a locked
  // instruction that takes the count's cache line from the thread that holds the buffer.
  const uint32_t frontier = m_frontier.load(std::memory_order_acquire);
  if (frontier != 0) {
    // A cursor read ahead of the frontier it was set behind starts the walk at the first.
    uint32_t start = m_cursor.load(std::memory_order_relaxed);
    if (start >= frontier) start = 0;
    uint32_t position = start;
    do {
      position = next(position, frontier);
      CBuffer* buffer = buffer_at(position);
      int32_t free_count = 0;
      if (buffer->refcount.load(std::memory_order_relaxed) == 0 &&
          buffer->refcount.compare_exchange_strong(free_count, 1, std::memory_order_seq_cst)) {
        m_cursor.store(position, std::memory_order_relaxed);
        buffer->offset = 0;
        buffer->pool = shared_from_this();
        return buffer;
      }
    } while (position != start);
  }
  if (CBuffer* buffer = claim_unused()) return buffer;

  // Every datagram of a flood can end here: the line must not flood the log in turn.
  RK_LOG_LIMITED(4, "CBufferPool::GetBuffer - out of buffers") << std::endl;
  return nullptr;
}
