#ifndef RELAYKEEPER_TOOLS_RELAY_RELAY_CLI_H
#define RELAYKEEPER_TOOLS_RELAY_RELAY_CLI_H

#include <cstdint>
#include <string>
#include <vector>

#include "tools/relay/lossy_relay.h"

// The command line of rk_lossy_relay, apart from main so tests can check it. Pure.
namespace rk_tools {

struct relay_cli_options {
  relay_settings settings;
  int64_t duration_ms = 0;  // 0: until interrupted
  bool help = false;
};

class relay_cli {
 public:
  enum exit_code { kOk = 0, kUsage = 1, kLocalError = 6 };

  static bool parse(const std::vector<std::string>& args, relay_cli_options& out,
                    std::string& error);
  static std::string usage();
  static std::string summary(const loss_counters& down, const loss_counters& up,
                             uint64_t refused);
};

}  // namespace rk_tools

#endif
