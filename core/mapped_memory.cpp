/*
 * Ties one anonymous mapping to an object's lifetime.
 */
#include "core/mapped_memory.h"

#include <sys/mman.h>

#include <new>

mapped_memory::mapped_memory(std::size_t bytes) : m_size(bytes) {
  if (bytes == 0) return;
  void* mapped = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) throw std::bad_alloc();
  m_data = static_cast<uint8_t*>(mapped);
}

mapped_memory::~mapped_memory() {
  // The pointer is null only for zero bytes, a length munmap would refuse.
  if (m_data) munmap(m_data, m_size);
}
