#ifndef RELAYKEEPER_CORE_MAPPED_MEMORY_H
#define RELAYKEEPER_CORE_MAPPED_MEMORY_H

#include <cstddef>
#include <cstdint>

// Private anonymous memory straight from the kernel. It reads as zeros, and a page of it
// costs real memory only from the first time it is touched, so a large reserve that is
// used a little at a time costs only what has been used. Given back whole on destruction.
//
// Owner: whoever made it. Threads: any; it has no state of its own to guard.
class mapped_memory {
 public:
  // Throws std::bad_alloc when the kernel refuses the mapping. Zero bytes map nothing.
  explicit mapped_memory(std::size_t bytes);
  ~mapped_memory();

  mapped_memory(const mapped_memory&) = delete;
  mapped_memory& operator=(const mapped_memory&) = delete;

  uint8_t* data() const { return m_data; }
  std::size_t size() const { return m_size; }

 private:
  uint8_t* m_data = nullptr;
  std::size_t m_size;
};

#endif
