#ifndef RELAYKEEPER_TOOLS_RECEIVER_RECEIVER_CLI_H
#define RELAYKEEPER_TOOLS_RECEIVER_RECEIVER_CLI_H

#include <cstdint>
#include <string>
#include <vector>

#include "tools/receiver/receiver_session.h"

// The command line of rk_receiver and its exit codes, apart from main so tests can check
// both. Pure.
namespace rk_tools {

struct receiver_cli_options {
  receiver_settings settings;
  std::string server_address = "127.0.0.1";
  uint16_t server_port = 2077;
  std::string out;  // file the payload goes to; empty: nowhere
  int64_t time_limit_ms = 120000;
  uint16_t local_port = 0;
  bool help = false;
};

class receiver_cli {
 public:
  enum exit_code {
    kComplete = 0,
    kUsage = 1,
    kRefused = 2,
    kNoAnswer = 3,
    kIncomplete = 4,
    kServerStopped = 5,
    kLocalError = 6,
    kFailed = 7,
  };

  // false with a message in error when the arguments do not make sense.
  static bool parse(const std::vector<std::string>& args, receiver_cli_options& out,
                    std::string& error);
  // "pause", "resume", "stop", "seek=PERCENT", "seek-bytes=N", "rate=R",
  // "migrate=NAME[,at=N|,ahead=N][,cut][,ssrc=N][,bitrate=N][,lose-answer]".
  static bool parse_command(const std::string& text, playback_command& out);
  static int exit_code_for(receiver_status status);
  static std::string usage();
  // key=value lines for scripts.
  static std::string summary(const receiver_report& report);
};

}  // namespace rk_tools

#endif
