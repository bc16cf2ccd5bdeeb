/*
 * Runs perf as a child process and steers it through two pipes, so that it counts between begin()
 * and end(). The constructor forks and starts perf, begin() sends "enable" and waits for the
 * acknowledgement, and end() sends "disable", ends the child and parses the file it wrote. When a
 * step fails, m_counting stays false and end() returns -1.
 */
#include "tools/load/syscall_counter.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace rk_tools {
namespace {

constexpr int kAckWaitMs = 5000;

}  // namespace

syscall_counter::syscall_counter(pid_t pid) {
  if (pid <= 0) return;
  char path[] = "/tmp/rk-syscalls.XXXXXX";
  const int file = mkstemp(path);
  if (file < 0) return;
  close(file);
  m_output = path;
  int control[2], ack[2];
  if (pipe(control) != 0) return;
  if (pipe(ack) != 0) {
    close(control[0]);
    close(control[1]);
    return;
  }
  const std::string target = std::to_string(pid);
  // perf inherits these two descriptors by number; pipe() leaves close-on-exec unset, so they stay
  // open across the exec.
  const std::string fds = "fd:" + std::to_string(control[0]) + "," + std::to_string(ack[1]);
  m_perf = fork();
  if (m_perf == 0) {
    close(control[1]);
    close(ack[0]);
    const int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
      dup2(null, STDIN_FILENO);
      dup2(null, STDOUT_FILENO);
      dup2(null, STDERR_FILENO);
    }
    execlp("perf", "perf", "stat", "-e", "raw_syscalls:sys_enter", "-x", ",", "-o", path, "-D",
           "-1", "--control", fds.c_str(), "-p", target.c_str(), static_cast<char*>(nullptr));
    // _exit skips the exit handlers and stdio buffers copied from the parent by fork.
    _exit(127);
  }
  // If the parent kept its copy of ack[1], a perf that died would never show as end of file on
  // m_ack, and command() would wait its full 5 seconds.
  close(control[0]);
  close(ack[1]);
  m_control = control[1];
  m_ack = ack[0];
  if (m_perf < 0) finish();
}

syscall_counter::~syscall_counter() {
  finish();
  if (!m_output.empty()) unlink(m_output.c_str());
}

bool syscall_counter::command(const char* what) {
  if (m_control < 0) return false;
  const std::string line = std::string(what) + "\n";
  if (write(m_control, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
    return false;
  // perf answers "ack"; a perf that failed to start closes the pipe instead.
  pollfd p{m_ack, POLLIN, 0};
  char reply[16];
  return poll(&p, 1, kAckWaitMs) == 1 && read(m_ack, reply, sizeof reply) > 0;
}

void syscall_counter::begin() { m_counting = command("enable"); }

double syscall_counter::end() {
  const bool counted = m_counting && command("disable");
  finish();  // perf writes its count as it ends
  if (!counted) return -1;
  std::ifstream in(m_output);
  std::ostringstream text;
  text << in.rdbuf();
  return parse(text.str());
}

void syscall_counter::finish() {
  if (m_perf > 0) {
    // SIGINT makes perf stat write its totals and exit; waiting for it ensures the file is
    // complete before end() reads it.
    kill(m_perf, SIGINT);
    int status = 0;
    waitpid(m_perf, &status, 0);
    m_perf = -1;
  }
  if (m_control >= 0) close(m_control);
  if (m_ack >= 0) close(m_ack);
  m_control = m_ack = -1;
}

double syscall_counter::parse(const std::string& csv) {
  std::istringstream lines(csv);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.find("raw_syscalls:sys_enter") == std::string::npos) continue;
    const size_t comma = line.find(',');
    const std::string count = line.substr(0, comma);
    char* rest = nullptr;
    const double value = std::strtod(count.c_str(), &rest);
    // The whole field must be a number: "1234,,raw_syscalls:sys_enter" gives 1234, while "<not
    // counted>" stops strtod at once and the line is passed over.
    if (!count.empty() && rest && *rest == '\0') return value;
  }
  return -1;
}

}  // namespace rk_tools
