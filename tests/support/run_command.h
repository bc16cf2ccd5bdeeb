#ifndef RELAYKEEPER_TESTS_SUPPORT_RUN_COMMAND_H
#define RELAYKEEPER_TESTS_SUPPORT_RUN_COMMAND_H

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

// Outside programs the tests drive (curl, xmllint, xsltproc, chromium). Test thread only.
struct tool_result {
  int exit_code = -1;
  std::string output;  // standard output and error together
};

inline bool tool_available(const std::string& name) {
  return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

// Runs a shell command of the test's own (never outside input) and collects its output.
inline tool_result run_command(const std::string& command) {
  tool_result result;
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen((command + " 2>&1").c_str(), "r"), &pclose);
  if (!pipe) return result;
  char chunk[4096];
  std::size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, pipe.get())) > 0) result.output.append(chunk, n);
  const int status = pclose(pipe.release());
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

#endif
