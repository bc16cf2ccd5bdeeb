#ifndef RELAYKEEPER_SERVER_SERVER_INTERFACE_H
#define RELAYKEEPER_SERVER_SERVER_INTERFACE_H

#include <set>
#include <vector>

#include "core/vorn_guid.h"
#include "server/server_records.h"

class settings;

// The server as the administration pages see it: its id, the settings registry and the
// queries the pages ask, each with a harmless default. server_standalone overrides them.
//
// set_settings runs once on the main thread before the HTTP thread starts; the queries run
// on the HTTP thread afterwards. The list operations append to the vector given (the
// callers pass an empty one); the per-client queries answer false (kill_client
// unknown_client) for an unknown id and then change nothing.
class server_interface {
 public:
  // What the operator's disconnect came to.
  enum class kill_result {
    unknown_client,  // no client has the id; nothing changed
    removed,         // stopped and removed, and the configuration file rewritten
    removed_unsaved  // stopped and removed, but the configuration file could not be written
  };

  server_interface() = default;
  virtual ~server_interface();

  server_interface(const server_interface&) = delete;
  server_interface& operator=(const server_interface&) = delete;

  // Keeps the registry (not owned) and takes the server id from the ID section, or the
  // host name without one.
  virtual bool set_settings(settings* s);
  virtual bool need_restart() { return false; }
  virtual bool startup_ok() { return true; }
  virtual bool list_interfaces(std::vector<server_network_interface>& v) { return false; }
  virtual bool list_sources(std::vector<server_stream_info>& v) { return false; }
  virtual void list_clients(std::vector<server_client_info>& v) {}
  virtual void list_clients(stream_guid stream, std::vector<server_client_info>& v) {}
  virtual bool list_multicast_streams(std::vector<server_multicast_info>& v) { return false; }
  virtual bool list_cluster_info(std::set<cluster_node>& nodes) { return false; }
  virtual void server_stats(server_info* info) {}
  virtual bool source_stats(const stream_guid& stream, server_source_stats* stats) {
    return false;
  }
  virtual bool client_stats(const node_guid& id, server_client_stats* stats) { return false; }
  virtual bool client_recovery_histogram(const node_guid& id,
                                         std::vector<unsigned short>& histogram,
                                         unsigned int& span) {
    return false;
  }
  virtual kill_result kill_client(node_guid id) { return kill_result::unknown_client; }
  virtual bool have_vod() { return false; }
  virtual node_guid get_server_id() { return m_server_id; }

 protected:
  node_guid m_server_id;
  settings* m_settings = nullptr;
};

#endif
