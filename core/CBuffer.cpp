#include "core/CBuffer.h"

#include "core/CBufferPool.h"
#include "core/LogWriter.h"

CBuffer::CBuffer(uint8_t* data, unsigned long capacity)
    : data(data), owns_data(false), capacity(static_cast<uint32_t>(capacity)) {}

CBuffer::CBuffer(unsigned long capacity)
    : data(new uint8_t[capacity]), owns_data(true), capacity(static_cast<uint32_t>(capacity)) {}

CBuffer::~CBuffer() {
  if (owns_data) delete[] data;
}

void CBuffer::add_ref() { refcount.fetch_add(1, std::memory_order_seq_cst); }

int CBuffer::release() {
  int32_t count = refcount.load(std::memory_order_seq_cst);
  for (;;) {
    if (count <= 0) {
      // A holder released a buffer it no longer held. Counting below 0 would keep the buffer
      // out of every later claim; leave it free and name the fault where it happens.
      RK_LOG(4) << "CBuffer::release - released more often than held" << std::endl;
      return 0;
    }
    if (count == 1) {
      // The last holder: nobody else can change the count until it reads 0. Reset first,
      // because from 0 on another thread may claim the buffer; drop the pool reference
      // last, because it may be the pool's last and end this buffer with it.
      offset = 0;
      std::shared_ptr<CBufferPool> owner = std::move(pool);
      refcount.store(0, std::memory_order_seq_cst);
      return 0;
    }
    if (refcount.compare_exchange_weak(count, count - 1, std::memory_order_seq_cst)) {
      return count - 1;
    }
  }
}
