#ifndef RELAYKEEPER_CONFIG_PARAM_TRANSLATOR_H
#define RELAYKEEPER_CONFIG_PARAM_TRANSLATOR_H

#include <filesystem>
#include <locale>
#include <string>
#include <type_traits>

#include <boost/property_tree/id_translator.hpp>
#include <boost/property_tree/stream_translator.hpp>

#include "config/path_translator.h"
#include "config/unsigned_translator.h"

// The translator that turns a parameter's element text into a value of type T and back.
// Numbers, booleans and ids go through stream input and output in the "C" locale, whatever
// the process's global locale is, and unsigned numbers take no sign; strings are taken
// verbatim; paths as one word.
template <class T, class = void>
struct param_translator {
  using type = boost::property_tree::stream_translator<char, std::char_traits<char>,
                                                       std::allocator<char>, T>;
  static type make() { return type(std::locale::classic()); }
};

template <class T>
struct param_translator<
    T, std::enable_if_t<std::is_unsigned<T>::value && !std::is_same<T, bool>::value>> {
  using type = unsigned_translator<T>;
  static type make() { return type(); }
};

template <>
struct param_translator<std::string> {
  using type = boost::property_tree::id_translator<std::string>;
  static type make() { return type(); }
};

template <>
struct param_translator<std::filesystem::path> {
  using type = path_translator;
  static type make() { return type(); }
};

#endif
