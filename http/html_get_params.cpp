/*
 * Turns a raw query or form body into name and value pairs. Text is first cut at its separators,
 * then tokens are taken two at a time and percent-decoded, so an escaped "&" or "=" never splits a
 * value.
 */
#include "http/html_get_params.h"

#include <locale>
#include <sstream>

namespace {

// Cuts at every separator; empty tokens count.
std::vector<std::string> split(const std::string& text, const char* separators) {
  std::vector<std::string> tokens(1);
  for (char c : text) {
    if (std::char_traits<char>::find(separators, std::char_traits<char>::length(separators), c)) {
      tokens.emplace_back();
    } else {
      tokens.back().push_back(c);
    }
  }
  return tokens;
}

}  // namespace

// "/a?x=1&y=2" gives "/a", "x", "1", "y", "2"; starting at 1 skips the path.
html_get_params::html_get_params(const std::string& uri) { add_pairs(split(uri, "?=&"), 1); }

void html_get_params::add_form(const std::string& body) {
  if (!body.empty()) add_pairs(split(body, "=&"), 0);
}

void html_get_params::add_pairs(const std::vector<std::string>& tokens, std::size_t first) {
  for (std::size_t i = first; i < tokens.size(); i += 2) {
    std::string name;
    // A malformed name ends the parsing, while a malformed value below drops only its own pair.
    if (!url_decode(tokens[i], name) || i + 1 == tokens.size()) return;
    std::string value;
    if (!url_decode(tokens[i + 1], value)) continue;
    m_params.emplace(std::move(name), std::move(value));
  }
}

bool html_get_params::url_decode(const std::string& in, std::string& out) {
  out.clear();
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '+') {
      out.push_back(' ');
    } else if (in[i] == '%') {
      if (in.size() - i < 3) return false;
      // Formatted hex input, as the pages' links have always been read: leading white
      // space and a sign pass, reading stops at the first non-digit.
      std::istringstream digits(in.substr(i + 1, 2));
      digits.imbue(std::locale::classic());
      long value = 0;
      if (!(digits >> std::hex >> value)) return false;
      // The mask keeps one byte of a signed reading: "%-1" gives 0xFF.
      out.push_back(static_cast<char>(value & 0xFF));
      i += 2;
    } else {
      out.push_back(in[i]);
    }
  }
  return true;
}
