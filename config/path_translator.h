#ifndef RELAYKEEPER_CONFIG_PATH_TRANSLATOR_H
#define RELAYKEEPER_CONFIG_PATH_TRANSLATOR_H

#include <filesystem>
#include <string>

#include <boost/optional.hpp>

// Converts between element text and a folder or file path. A path is read as one word, so
// text that holds anything but white space after the word is unreadable; it is written as
// it stands. (The stream operators of path quote on output, which a reader of one word would
// then take as part of the name.)
class path_translator {
 public:
  using internal_type = std::string;
  using external_type = std::filesystem::path;

  boost::optional<external_type> get_value(const internal_type& text) const;
  boost::optional<internal_type> put_value(const external_type& path) const;
};

#endif
