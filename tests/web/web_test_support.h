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
  bool list_sources(std::vector<server_stream_info>& v) override {
    v.insert(v.end(), sources.begin(), sources.end());
    return true;
  }
  void list_clients(std::vector<server_client_info>& v) override {
    v.insert(v.end(), clients.begin(), clients.end());
  }
  void list_clients(stream_guid stream, std::vector<server_client_info>& v) override {
    streams_asked.push_back(stream);
    for (const server_client_info& client : clients) {
      if (client.stream_id == stream) v.push_back(client);
    }
  }
  // A listed client answers with stats (Limit -1 when unset) and histogram.
  bool client_stats(const node_guid& id, server_client_stats* out) override {
    if (!listed(id)) return false;
    *out = stats;
    return true;
  }
  bool client_recovery_histogram(const node_guid& id, std::vector<unsigned short>& out,
                                 unsigned int& span) override {
    if (!listed(id)) return false;
    out = histogram;
    span = histogram_span;
    return true;
  }
  // Takes a listed client out of the list; the configuration file is "written" unless
  // file_unwritable says otherwise.
  kill_result kill_client(node_guid id) override {
    for (auto it = clients.begin(); it != clients.end(); ++it) {
      if (it->id == id) {
        clients.erase(it);
        return file_unwritable ? kill_result::removed_unsaved : kill_result::removed;
      }
    }
    return kill_result::unknown_client;
  }

  server_info info;
  std::vector<server_network_interface> interfaces;
  std::vector<server_multicast_info> multicasts;
  std::vector<server_stream_info> sources;
  std::vector<server_client_info> clients;
  std::vector<stream_guid> streams_asked;
  server_client_stats stats{};
  std::vector<unsigned short> histogram;
  unsigned int histogram_span = 0;
  bool file_unwritable = false;

 private:
  bool listed(const node_guid& id) const {
    for (const server_client_info& client : clients) {
      if (client.id == id) return true;
    }
    return false;
  }
};

}  // namespace web_test

#endif
