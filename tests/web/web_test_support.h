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
#include "support/run_command.h"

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

}  // namespace web_test

#endif
