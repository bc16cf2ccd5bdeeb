#include "tools/load/process_usage.h"

#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

namespace rk_tools {
namespace {

double cpu_seconds_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return 0;
  // The command name may hold spaces and parentheses: the fields follow the last ')'.
  const size_t close = line.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(line.substr(close + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  // State is field 3; utime and stime are fields 14 and 15.
  for (int number = 3; number <= 15 && fields >> field; ++number) {
    if (number == 14) utime = std::stoull(field);
    if (number == 15) stime = std::stoull(field);
  }
  const long ticks = sysconf(_SC_CLK_TCK);
  return static_cast<double>(utime + stime) / static_cast<double>(ticks > 0 ? ticks : 100);
}

uint64_t rss_kb_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.compare(0, 6, "VmRSS:") == 0) return std::stoull(line.substr(6));
  }
  return 0;
}

}  // namespace

process_usage process_usage::of(pid_t pid) {
  process_usage u;
  u.cpu_seconds = cpu_seconds_of(pid);
  u.rss_kb = rss_kb_of(pid);
  return u;
}

process_usage process_usage::of(const std::vector<pid_t>& pids) {
  process_usage sum;
  for (pid_t pid : pids) {
    const process_usage u = of(pid);
    sum.cpu_seconds += u.cpu_seconds;
    sum.rss_kb += u.rss_kb;
  }
  return sum;
}

}  // namespace rk_tools
