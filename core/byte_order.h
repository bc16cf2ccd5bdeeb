#ifndef RELAYKEEPER_CORE_BYTE_ORDER_H
#define RELAYKEEPER_CORE_BYTE_ORDER_H

#include <cstdint>
#include <cstring>

// Reads and writes of multi-byte fields at any address. The target traps on unaligned
// access, so wire fields are never reached through a cast struct: always through these.
namespace byte_order {

constexpr bool host_is_big_endian() { return __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__; }

template <class T>
inline T load(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

template <class T>
inline void store(uint8_t* p, T v) {
  std::memcpy(p, &v, sizeof v);
}

inline uint16_t swap(uint16_t v) { return __builtin_bswap16(v); }
inline uint32_t swap(uint32_t v) { return __builtin_bswap32(v); }
inline uint64_t swap(uint64_t v) { return __builtin_bswap64(v); }

// Between host order and little-endian: a swap on a big-endian host, nothing otherwise.
template <class T>
inline T to_le(T v) {
  return host_is_big_endian() ? swap(v) : v;
}
template <class T>
inline T to_be(T v) {
  return host_is_big_endian() ? v : swap(v);
}

inline uint16_t load_le16(const uint8_t* p) { return to_le(load<uint16_t>(p)); }
inline uint32_t load_le32(const uint8_t* p) { return to_le(load<uint32_t>(p)); }
inline uint64_t load_le64(const uint8_t* p) { return to_le(load<uint64_t>(p)); }
inline uint16_t load_be16(const uint8_t* p) { return to_be(load<uint16_t>(p)); }
inline uint32_t load_be32(const uint8_t* p) { return to_be(load<uint32_t>(p)); }
inline uint64_t load_be64(const uint8_t* p) { return to_be(load<uint64_t>(p)); }

inline void store_le16(uint8_t* p, uint16_t v) { store(p, to_le(v)); }
inline void store_le32(uint8_t* p, uint32_t v) { store(p, to_le(v)); }
inline void store_le64(uint8_t* p, uint64_t v) { store(p, to_le(v)); }
inline void store_be16(uint8_t* p, uint16_t v) { store(p, to_be(v)); }
inline void store_be32(uint8_t* p, uint32_t v) { store(p, to_be(v)); }
inline void store_be64(uint8_t* p, uint64_t v) { store(p, to_be(v)); }

// Converts a field held in host order in place to little-endian, or back: its own inverse.
template <class T>
inline void fix_le(uint8_t* p) {
  store(p, to_le(load<T>(p)));
}

}  // namespace byte_order

#endif
