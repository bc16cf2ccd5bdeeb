#ifndef RELAYKEEPER_CORE_VORN_GUID_H
#define RELAYKEEPER_CORE_VORN_GUID_H

#include <algorithm>
#include <array>
#include <cstring>
#include <istream>
#include <ostream>
#include <string>

// A fixed-capacity text identifier of N bytes, zero-padded, compared over all N bytes.
//
// Tag::text_only says whether the id is only its text, up to the first zero byte. Node ids
// are: whatever follows a zero byte in what one is made from is dropped, so that the client
// a page shows and links by its text is the client found (a receiver's id with bytes after
// a zero was otherwise unreachable). Stream ids are not: a file's stream id holds the file
// name, a zero and the end of its folder, so that files of one name in two folders differ.
template <std::size_t N, class Tag>
class vorn_guid {
 public:
  vorn_guid() { m_bytes.fill(0); }
  explicit vorn_guid(const std::string& text) { assign(text.data(), text.size()); }
  virtual ~vorn_guid() = default;

  vorn_guid(const vorn_guid&) = default;
  vorn_guid& operator=(const vorn_guid&) = default;

  // Keeps the first N characters of the text (of a text-only id, up to its first zero).
  void assign(const char* text, std::size_t length) {
    m_bytes.fill(0);
    length = std::min(length, N);
    if (Tag::text_only) {
      const void* zero = std::memchr(text, 0, length);
      if (zero) length = static_cast<std::size_t>(static_cast<const char*>(zero) - text);
    }
    std::memcpy(m_bytes.data(), text, length);
  }

  // The text up to the first zero byte, or all N bytes when none is zero.
  std::string to_string() const {
    const char* end = static_cast<const char*>(std::memchr(m_bytes.data(), 0, N));
    return std::string(m_bytes.data(), end ? end : m_bytes.data() + N);
  }

  const char* bytes() const { return m_bytes.data(); }
  static constexpr std::size_t size() { return N; }

  friend bool operator==(const vorn_guid& a, const vorn_guid& b) {
    return std::memcmp(a.m_bytes.data(), b.m_bytes.data(), N) == 0;
  }
  friend bool operator!=(const vorn_guid& a, const vorn_guid& b) { return !(a == b); }
  friend bool operator<(const vorn_guid& a, const vorn_guid& b) {
    return std::memcmp(a.m_bytes.data(), b.m_bytes.data(), N) < 0;
  }

  friend std::ostream& operator<<(std::ostream& os, const vorn_guid& id) {
    return os << id.to_string();
  }

  // Reads at most N characters, whitespace included. Characters past the N-th stay in the
  // stream, so a conversion that must consume the whole text refuses an over-long id.
  friend std::istream& operator>>(std::istream& is, vorn_guid& id) {
    char buffer[N] = {};
    const std::streamsize got = is.readsome(buffer, N);
    if (!is.good()) {
      is.setstate(std::ios::failbit);
      return is;
    }
    id.assign(buffer, static_cast<std::size_t>(got));
    return is;
  }

 private:
  std::array<char, N> m_bytes;
};

struct node_guid_t {
  static constexpr bool text_only = true;
};
struct stream_guid_t {
  static constexpr bool text_only = false;
};
struct session_guid_t {
  static constexpr bool text_only = false;
};

using node_guid = vorn_guid<128, node_guid_t>;
using stream_guid = vorn_guid<64, stream_guid_t>;
using session_guid = vorn_guid<32, session_guid_t>;

#endif
