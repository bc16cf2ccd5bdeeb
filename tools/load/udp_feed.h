#ifndef RELAYKEEPER_TOOLS_LOAD_UDP_FEED_H
#define RELAYKEEPER_TOOLS_LOAD_UDP_FEED_H

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tools/load/load_runs.h"

// The same streaming load through a peer relay, for comparison: N transport streams of
// 1316-byte datagrams (seven packets each), paced at a fixed bit rate, go to the relay's
// input ports on loopback, and what comes out of the far end arrives on N ports of ours and
// is counted. The relay's processes are measured like the server over the window.
//
// Owner: the caller; run() blocks in one thread. Linux only (epoll).
namespace rk_tools {

struct feed_options {
  std::vector<uint8_t> stream;  // sent from its start, again from the start at its end
  int streams = 1;
  uint16_t first_input_port = 0;   // stream i goes to first_input_port + i
  uint16_t first_output_port = 0;  // and comes back on first_output_port + i
  double bit_rate = 8e6;
  double seconds = 10;
  double warm_up_seconds = 2;
  std::vector<pid_t> peer_pids;  // the relay's sending side, measured
};

class udp_feed {
 public:
  static constexpr size_t kDatagramPayload = 1316;
  // Throws std::runtime_error when a socket cannot be set up.
  static figures run(const feed_options& o);
};

}  // namespace rk_tools

#endif
