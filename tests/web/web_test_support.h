#ifndef RELAYKEEPER_TESTS_WEB_WEB_TEST_SUPPORT_H
#define RELAYKEEPER_TESTS_WEB_WEB_TEST_SUPPORT_H

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "server/server_interface.h"

namespace web_test {

// Ids and addresses a client or a form could send: quotes, markup, control bytes and bytes
// that are not UTF-8.
inline const std::vector<std::pair<std::string, std::string>>& hostile_texts() {
  static const std::vector<std::pair<std::string, std::string>> texts = {
      {"apostrophe", "o'brien');alert(1);//"},
      {"markup", "<script>alert(\"x\")</script>&amp;"},
      {"control_bytes", std::string("a\x01\x08\x1b[0m\x7f", 8) + "b"},
      {"invalid_utf8", "\xFF\xFE\xC0\xAF\xED\xA0\x80 end"},
      {"xsl_markup", "<xsl:value-of select=\"/\"/>]]>"},
  };
  return texts;
}

// A server that answers the pages' queries with the records a test sets.
class fake_server : public server_interface {
 public:
  bool list_interfaces(std::vector<server_network_interface>& v) override {
    v.insert(v.end(), interfaces.begin(), interfaces.end());
    return true;
  }
  bool list_multicast_streams(std::vector<server_multicast_info>& v) override {
    v.insert(v.end(), multicasts.begin(), multicasts.end());
    return true;
  }
  void server_stats(server_info* out) override { *out = info; }

  server_info info;
  std::vector<server_network_interface> interfaces;
  std::vector<server_multicast_info> multicasts;
};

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

}  // namespace web_test

#endif
