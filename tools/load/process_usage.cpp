/*
 * Reads a process's accounting texts from /proc and turns them into CPU seconds and resident
 * kilobytes. Reading is kept apart from parse(), which works on plain strings; of() joins the two,
 * and its list form adds up the single readings.
 */
#include "tools/load/process_usage.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace rk_tools {
namespace {

// A file that cannot be opened gives an empty string, which parse() turns into zeros.
std::string read_text(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

process_usage process_usage::parse(const std::string& stat, const std::string& status,
                                   long ticks) {
  process_usage u;
  // The command name may hold spaces and parentheses: the fields follow the last ')'.
  const size_t close = stat.rfind(')');
  if (close != std::string::npos) {
    std::istringstream fields(stat.substr(close + 1));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    // State is field 3; utime and stime are fields 14 and 15.
    for (int number = 3; number <= 15 && fields >> field; ++number) {
      if (number == 14) utime = std::strtoull(field.c_str(), nullptr, 10);
      if (number == 15) stime = std::strtoull(field.c_str(), nullptr, 10);
    }
    // 250 ticks at 100 a second are 2.5 seconds. The fallback of 100 also keeps a failed
    // sysconf(), which returns -1, from making the time negative.
    u.cpu_seconds =
        static_cast<double>(utime + stime) / static_cast<double>(ticks > 0 ? ticks : 100);
  }
  std::istringstream lines(status);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.compare(0, 6, "VmRSS:") == 0)
      u.rss_kb = std::strtoull(line.c_str() + 6, nullptr, 10);
  }
  return u;
}

process_usage process_usage::of(pid_t pid) {
  const std::string folder = "/proc/" + std::to_string(pid);
  return parse(read_text(folder + "/stat"), read_text(folder + "/status"), sysconf(_SC_CLK_TCK));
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
