#ifndef RELAYKEEPER_TOOLS_LOAD_LOAD_RUNS_H
#define RELAYKEEPER_TOOLS_LOAD_LOAD_RUNS_H

#include <netinet/in.h>
#include <sys/types.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// The measurements the benchmark makes against a running server: a session_fleet loads it
// and the server's CPU time and memory are read from the kernel around a measuring window.
// Each run returns its figures as named numbers, printed as key=value lines.
//
// Owner: the caller; each run blocks the calling thread until it is done.
namespace rk_tools {

using figures = std::map<std::string, double>;

struct load_options {
  sockaddr_in server{};
  pid_t server_pid = 0;  // whose CPU time and memory are measured; 0: none
  std::string name;      // the file asked for
  int sessions = 1;
  double seconds = 10;         // measuring window
  double warm_up_seconds = 2;  // from the last session's opening to the window
  std::string compare;         // download: the local copy every download must equal
  int lose_every = 0;          // play, download: see receiver_settings::lose_every
  std::string log_folder;      // play: the server's, whose lines in the window are counted
};

class load_runs {
 public:
  // N streams played for the window: server CPU per delivered gigabit and per delivered
  // packet, its system calls per packet (when perf can count them), per-session rates,
  // unrecovered losses, server memory per session and per session of the second half
  // (the sessions open in two halves). With lose_every, the median and 95th percentile of
  // the ms from a request to the re-sent packet, over every session and the whole run.
  // With a log folder, the lines the server wrote to it during the window.
  static figures stream(const load_options& o);
  // The server's CPU time over the window with no session, then with N paused sessions
  // that only keep alive: the cost of an idle connected session and its memory.
  static figures idle(const load_options& o);
  // N whole-file downloads at once, each on a thread of its own, from first request to
  // last byte; with lose_every, the re-send figures as for stream.
  static figures download(const load_options& o);
  // Download sessions opened and closed, `sessions` at a time, for the window.
  static figures set_up(const load_options& o);
};

}  // namespace rk_tools

#endif
