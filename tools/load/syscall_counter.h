#ifndef RELAYKEEPER_TOOLS_LOAD_SYSCALL_COUNTER_H
#define RELAYKEEPER_TOOLS_LOAD_SYSCALL_COUNTER_H

#include <sys/types.h>

#include <string>

// Counts the system calls of a process (all its threads) over a window, with perf's
// raw_syscalls tracepoint: perf is started counting nothing, enabled when the window
// begins and disabled when it ends, so its own start and end fall outside. Without perf,
// or without the right to trace the process, the count is unknown (-1).
//
// Owner: the caller; one window per counter, on one thread.
namespace rk_tools {

class syscall_counter {
 public:
  // Starts perf on `pid` (not counting yet); nothing when pid is 0.
  explicit syscall_counter(pid_t pid);
  ~syscall_counter();

  syscall_counter(const syscall_counter&) = delete;
  syscall_counter& operator=(const syscall_counter&) = delete;

  void begin();
  // Ends the window and perf; the calls counted, or -1 when they could not be.
  double end();

  // The count from perf's CSV output ("<count>,,raw_syscalls:sys_enter,..."); -1 without.
  static double parse(const std::string& csv);

 private:
  bool command(const char* what);
  void finish();

  pid_t m_perf = -1;
  int m_control = -1;  // perf's control and acknowledgement pipes, our ends
  int m_ack = -1;
  std::string m_output;
  bool m_counting = false;
};

}  // namespace rk_tools

#endif
