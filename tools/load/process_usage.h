#ifndef RELAYKEEPER_TOOLS_LOAD_PROCESS_USAGE_H
#define RELAYKEEPER_TOOLS_LOAD_PROCESS_USAGE_H

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

// What the kernel accounts to a process: CPU time in user and kernel mode (all its threads)
// and its resident memory, read from /proc. A process that is gone reads as zero.
//
// Owner: the caller; no state of its own, any thread.
namespace rk_tools {

struct process_usage {
  double cpu_seconds = 0;  // utime + stime
  uint64_t rss_kb = 0;     // VmRSS

  static process_usage of(pid_t pid);
  // Summed over several processes (the peer runs one process a stream).
  static process_usage of(const std::vector<pid_t>& pids);
  // From the texts of /proc/<pid>/stat and /proc/<pid>/status, with `ticks` clock ticks a
  // second; what a text lacks reads as zero.
  static process_usage parse(const std::string& stat, const std::string& status, long ticks);
};

}  // namespace rk_tools

#endif
