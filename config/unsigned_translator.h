#ifndef RELAYKEEPER_CONFIG_UNSIGNED_TRANSLATOR_H
#define RELAYKEEPER_CONFIG_UNSIGNED_TRANSLATOR_H

#include <cctype>
#include <locale>
#include <string>

#include <boost/optional.hpp>
#include <boost/property_tree/stream_translator.hpp>

// Converts between element text and an unsigned number, as the stream translator does in
// the "C" locale, except that a sign in front of the number is unreadable: stream input
// takes "-1" and wraps it to the type's largest value, which no setting means.
template <class T>
class unsigned_translator {
 public:
  using internal_type = std::string;
  using external_type = T;

  boost::optional<T> get_value(const std::string& text) {
    std::size_t first = 0;
    while (first < text.size() && std::isspace(static_cast<unsigned char>(text[first]))) ++first;
    if (first < text.size() && (text[first] == '-' || text[first] == '+')) return boost::none;
    return m_stream.get_value(text);
  }
  boost::optional<std::string> put_value(const T& value) { return m_stream.put_value(value); }

 private:
  boost::property_tree::stream_translator<char, std::char_traits<char>, std::allocator<char>, T>
      m_stream{std::locale::classic()};
};

#endif
