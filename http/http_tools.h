#ifndef RELAYKEEPER_HTTP_HTTP_TOOLS_H
#define RELAYKEEPER_HTTP_HTTP_TOOLS_H

#include <limits>
#include <string>
#include <type_traits>

// Text helpers of the HTTP side. No state; callable from any thread.
class http_tools {
 public:
  // Percent-encoding for links and redirect targets: apostrophe, "-", ".", "_", ASCII
  // letters and digits stay; every other byte becomes "%" and two upper-case hex digits.
  static std::string escape(const std::string& text);

  // Base64 with the standard alphabet and "=" padding.
  static std::string base64_encode(std::string data);

  // Compares without an early exit, so the time taken does not tell how many leading
  // bytes of a guessed secret were right. Only the length may show.
  static bool equal_in_constant_time(const std::string& a, const std::string& b);

  // A decimal number that is the whole text: an optional "-" for signed types, then
  // digits only, within T's range. false leaves value unchanged.
  template <class T>
  static bool parse_decimal(const std::string& text, T& value) {
    static_assert(std::is_integral<T>::value, "integers only");
    std::size_t i = 0;
    const bool negative = std::is_signed<T>::value && !text.empty() && text[0] == '-';
    if (negative) ++i;
    if (i == text.size()) return false;
    // Accumulate towards the sign so the most negative value fits as well.
    T result = 0;
    for (; i < text.size(); ++i) {
      const char c = text[i];
      if (c < '0' || c > '9') return false;
      const T digit = static_cast<T>(c - '0');
      if (negative) {
        if (result < (std::numeric_limits<T>::min() + digit) / 10) return false;
        result = static_cast<T>(result * 10 - digit);
      } else {
        if (result > (std::numeric_limits<T>::max() - digit) / 10) return false;
        result = static_cast<T>(result * 10 + digit);
      }
    }
    value = result;
    return true;
  }
};

#endif
