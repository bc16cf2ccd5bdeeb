#ifndef RELAYKEEPER_HTTP_HTML_GET_PARAMS_H
#define RELAYKEEPER_HTTP_HTML_GET_PARAMS_H

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <boost/optional.hpp>

#include "core/vorn_guid.h"
#include "http/http_tools.h"

// The parameters of one request: the query of its URI and, for a form sent by POST, the
// fields of its body after them. Names and values are percent-decoded; equal names keep
// the order in which they came. Lives for one request on the HTTP server thread.
class html_get_params {
 public:
  // Parses the parameters out of a raw, undecoded URI.
  explicit html_get_params(const std::string& uri);
  virtual ~html_get_params() = default;

  // Adds the fields of an application/x-www-form-urlencoded body after the query's.
  void add_form(const std::string& body);

  // Percent-decodes in into out ("+" is a space); false on a malformed escape, out then
  // holding what was decoded before it.
  static bool url_decode(const std::string& in, std::string& out);

  // The first value of name, converted to T; empty when absent or not convertible.
  template <class T>
  boost::optional<T> get(const std::string& name) const {
    auto found = m_params.find(name);
    if (found == m_params.end()) return boost::none;
    T value;
    if (!convert(found->second, value)) return boost::none;
    return value;
  }

  // Every parameter called prefix + "." + key (or just prefix, with the prefix as key) whose
  // value converts to T, key to value; the first of equal keys wins.
  template <class T>
  std::map<std::string, T> cat(const std::string& prefix) const {
    std::map<std::string, T> result;
    for (const auto& param : m_params) {
      const std::string& name = param.first;
      const std::size_t dot = name.find('.');
      if (name.compare(0, dot, prefix) != 0) continue;
      T value;
      if (!convert(param.second, value)) continue;
      result.emplace(dot == std::string::npos ? prefix : name.substr(dot + 1), value);
    }
    return result;
  }

  const std::multimap<std::string, std::string>& params() const { return m_params; }

 private:
  // Pairs tokens[first], tokens[first + 1], ... as name and value.
  void add_pairs(const std::vector<std::string>& tokens, std::size_t first);

  static bool convert(const std::string& text, std::string& value) {
    value = text;
    return true;
  }
  static bool convert(const std::string& text, std::filesystem::path& value) {
    value = text;
    return true;
  }
  template <std::size_t N, class Tag>
  static bool convert(const std::string& text, vorn_guid<N, Tag>& value) {
    if (text.size() > N) return false;
    value = vorn_guid<N, Tag>(text);
    return true;
  }
  template <class T>
  static bool convert(const std::string& text, T& value) {
    return http_tools::parse_decimal(text, value);
  }

  std::multimap<std::string, std::string> m_params;
};

#endif
