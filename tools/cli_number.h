#ifndef RELAYKEEPER_TOOLS_CLI_NUMBER_H
#define RELAYKEEPER_TOOLS_CLI_NUMBER_H

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>

// Numbers from command-line text for the tools: the whole text must be the number.
namespace rk_tools {

inline bool parse_int64(const std::string& text, int64_t lo, int64_t hi, int64_t& out) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  const long long v = std::strtoll(text.c_str(), &end, 0);
  if (errno != 0 || *end != '\0' || v < lo || v > hi) return false;
  out = v;
  return true;
}

inline bool parse_double(const std::string& text, double& out) {
  if (text.empty()) return false;
  char* end = nullptr;
  out = std::strtod(text.c_str(), &end);
  return *end == '\0';
}

}  // namespace rk_tools

#endif
