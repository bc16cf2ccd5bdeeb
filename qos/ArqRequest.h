#ifndef RELAYKEEPER_QOS_ARQREQUEST_H
#define RELAYKEEPER_QOS_ARQREQUEST_H

#include <algorithm>
#include <cstdint>

// A receiver's retransmission request (payload type 88), as received: the 12-byte datagram
// header, a 16-bit count, a 16-bit reserved word, then `count` sequence numbers of
// entry_size bytes (4 for the progressive sender, 2 for the regular one), all little-endian.
// Parsing only reads the bytes; the buffer is left as it came.
class ArqRequest {
 public:
  enum result { ok, bad_length, bad_count };

  static constexpr unsigned kHeaderSize = 12;

  explicit ArqRequest(unsigned entry_size) : m_entry_size(entry_size) {}

  // Checks `length` received bytes at p: the count must lie within them before it is read,
  // and every entry it announces as well.
  result parse(const uint8_t* p, uint32_t length);

  // Bytes after the datagram header; negative for a datagram shorter than the header.
  int64_t body_length() const { return m_body_length; }
  // Number of entries; valid unless parse said bad_length.
  uint16_t count() const { return m_count; }
  // Entry i < count(); valid after parse said ok.
  uint32_t entry(unsigned i) const;

  // Hands every entry, in the receiver's order, to serve(number), and keeps the longest run
  // of consecutive numbers. A run starts afresh with every request, while `expected`, the
  // number that would continue it, carries over from the last request. Numbers wrap at
  // the entries' width.
  template <class F>
  void for_each_entry(uint32_t& expected, uint32_t& max_burst, F&& serve) const {
    const uint32_t mask = m_entry_size == 2 ? 0xFFFFu : 0xFFFFFFFFu;
    uint32_t run = 0;
    for (unsigned i = 0; i < m_count; ++i) {
      const uint32_t s = entry(i);
      if (s == expected) {
        max_burst = std::max(max_burst, ++run);
      } else {
        run = 0;
      }
      expected = (s + 1) & mask;
      serve(s);
    }
  }

 private:
  const unsigned m_entry_size;
  const uint8_t* m_entries = nullptr;
  int64_t m_body_length = 0;
  uint16_t m_count = 0;
};

#endif
