#ifndef RELAYKEEPER_TOOLS_LOAD_LOAD_CLI_H
#define RELAYKEEPER_TOOLS_LOAD_LOAD_CLI_H

#include <string>
#include <vector>

#include "tools/load/load_runs.h"
#include "tools/load/udp_feed.h"

// The command line of rk_load_receiver: which measurement to make and with what. Parsing
// is pure; run() makes the measurement and prints its figures as key=value lines.
namespace rk_tools {

struct load_cli_options {
  enum class mode { none, play, idle, download, set_up, status, ceiling, feed };
  mode what = mode::none;
  load_options load;
  feed_options feed;
  std::string feed_file;
  uint16_t web_port = 4444;
  std::string target = "/api/status";
  std::string user = "admin";
  std::string password;
  int connections = 4;
  bool help = false;
};

class load_cli {
 public:
  static bool parse(const std::vector<std::string>& args, load_cli_options& out,
                    std::string& error);
  static std::string usage();
  // The exit status: 0 when the measurement ran, 1 when it could not.
  static int run(const load_cli_options& o);
};

}  // namespace rk_tools

#endif
