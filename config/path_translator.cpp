/*
 * Reads a path through a string stream and writes it from the path's own string form.
 */
#include "config/path_translator.h"

#include <istream>
#include <locale>
#include <sstream>

boost::optional<path_translator::external_type> path_translator::get_value(
    const internal_type& text) const {
  std::istringstream in(text);
  in.imbue(std::locale::classic());
  std::string word;
  // Empty or blank text holds no word, so it is unreadable rather than an empty path.
  if (!(in >> word)) return boost::none;
  in >> std::ws;
  // Text such as "/var/log " reaches the end and passes; "/var/my log" stops before "log" and is
  // refused.
  if (!in.eof()) return boost::none;
  return external_type(word);
}

boost::optional<path_translator::internal_type> path_translator::put_value(
    const external_type& path) const {
  return path.string();
}
