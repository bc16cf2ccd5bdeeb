#ifndef RELAYKEEPER_SERVER_SERVER_COMMANDER_H
#define RELAYKEEPER_SERVER_SERVER_COMMANDER_H

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "transport/datagram_batch.h"

class server_settings;
class server_standalone;
class threads_setting;

// Builds and runs the server: the server object, its start, the web front end and the I/O
// pool, then waits until it is asked to stop (clear_running, or SIGTERM/SIGINT) and takes
// everything down again in order. A server that cannot serve (none of its public ports
// opened) is stopped again at once. Either way the first process of a detached start is
// told (daemon_started, daemon_failed).
//
// Owner: main, through `instance`. Threads: main only; clear_running may come from any.
class server_commander {
 public:
  static server_commander* instance;

  // `send_cap`: the way the operator holds the sessions' batched sends down to, if any.
  server_commander(std::string program_path, std::optional<datagram_batch::mode> send_cap);
  virtual ~server_commander();

  server_commander(const server_commander&) = delete;
  server_commander& operator=(const server_commander&) = delete;

  // false when the server could not serve.
  bool work(server_settings& registry);
  bool prepare_server(std::shared_ptr<server_standalone> server, server_settings& registry);
  void command(std::shared_ptr<server_standalone> server, const threads_setting& threads);

  void clear_running() { m_running = false; }

  // The folder that holds the program: the path without its last component.
  static std::string program_folder(const std::string& program_path);

 private:
  const std::string m_program_path;
  const std::optional<datagram_batch::mode> m_send_cap;
  std::atomic<bool> m_running{false};
};

#endif
