#ifndef RELAYKEEPER_TOOLS_CLI_NUMBER_H
#define RELAYKEEPER_TOOLS_CLI_NUMBER_H

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>

// Numbers from command-line text for the tools: the whole text must be the number.
namespace rk_tools {

// A local file named on the command line: one that begins with "-" is taken for a mistyped
// option (or an option whose value was left out) and refused, so that no tool writes a file
// named "--help".
inline bool local_file_name(const std::string& option, const std::string& name,
                            std::string& error) {
  if (name.empty()) {
    error = "the file name after " + option + " is empty";
    return false;
  }
  if (name[0] == '-') {
    error = "the file name after " + option + " may not begin with -: " + name;
    return false;
  }
  return true;
}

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
