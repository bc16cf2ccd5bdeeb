/*
 * Runs the server program as a detached process in its folder and watches it from outside, through
 * log files, a pid file and /proc. A launch forks and reaps only the first process;
 * wait_until_serving then finds the server's process id and stores it in m_pid, without which
 * signal and wait_for_exit do nothing. An exit status can be collected once, so m_exited records
 * that and keeps later calls off that process id. The deadline waits poll, and the destructor
 * kills what is left.
 */
#include "daemon_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <thread>
#include <vector>

#include "support/poll_until.h"

namespace fs = std::filesystem;

namespace {

// The process id follows this text directly in the log, so pid_from_log starts reading right after
// it.
const char kStartLine[] = "relaykeeper - running as process ";

// Polls `done` every 20 ms until it holds or the deadline passes.
template <typename Done>
bool poll_for(int deadline_ms, Done done) {
  return poll_until(std::chrono::milliseconds(deadline_ms), std::chrono::milliseconds(20), done);
}

// A file that cannot be opened reads as an empty string, which callers treat like an empty file.
std::string read_whole(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A link that cannot be read, as when its process has just ended, gives an empty string and so
// matches nothing.
std::string link_target(const fs::path& link) {
  std::error_code ignored;
  return fs::read_symlink(link, ignored).string();
}

// Whether some socket has this local port in the kernel's tables (for TCP, one listening):
// a probe bind could take the port from the server.
bool port_in_tables(std::initializer_list<const char*> tables, uint16_t port, bool listening) {
  // Colon, four hex digits, space and terminator take 7 bytes; port 8080 becomes ":1F90 ".
  char hex[8];
  std::snprintf(hex, sizeof hex, ":%04X ", port);
  for (const char* table : tables) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the column names
    while (std::getline(in, line)) {
      // "  sl  local_address rem_address   st ...": the local address is the second field.
      std::istringstream fields(line);
      std::string slot, local, remote, state;
      fields >> slot >> local >> remote >> state;
      // The extraction dropped the space after the address, so one is put back for the search text
      // to match at its end. State 0A is a listening TCP socket.
      if ((local + " ").find(hex) != std::string::npos && (!listening || state == "0A"))
        return true;
    }
  }
  return false;
}

// Collects the exit status of a child; -1 while it is still running.
int reap(pid_t pid, bool& exited) {
  // waitpid gives 0 for a running child and -1 for a process that is not a child; both return -1
  // here and leave `exited` alone. Death by signal is reported as the shell does: SIGKILL gives
  // 128 + 9 = 137.
  int status = 0;
  if (::waitpid(pid, &status, WNOHANG) != pid) return -1;
  exited = true;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + WTERMSIG(status);
}

}  // namespace

// The folder must exist, and its canonical form is needed because server_processes compares it
// with the resolved path in /proc.
daemon_process::daemon_process(fs::path folder, fs::path log_folder)
    : m_folder(fs::canonical(folder)), m_log_folder(std::move(log_folder)) {}

daemon_process::~daemon_process() { kill_leftovers(); }

int daemon_process::launch(int deadline_ms, const daemon_launch_options& options) {
  // The detached server is reparented to this process instead of init.
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  // Started through a link in its folder, so the folder is its program folder too: the web
  // server's root is the folder's html/.
  const fs::path link = m_folder / "relaykeeper";
  std::error_code ignored;
  if (!fs::is_symlink(link, ignored)) fs::create_symlink(fs::canonical(RK_DAEMON_PATH), link);
  const std::string program = options.relative_path ? "./relaykeeper" : link.string();
  // These values and strings are prepared before the fork, since allocating memory in the child is
  // not async-signal-safe.
  const rlimit descriptors{options.soft_descriptors, options.hard_descriptors};
  const std::string folder = m_folder.string();
  const std::string error_file = (m_folder / "stderr.txt").string();
  const pid_t child = ::fork();
  if (child < 0) return -1;
  if (child == 0) {
    // Only async-signal-safe calls between fork and exec.
    const int err = ::open(error_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int null = ::open("/dev/null", O_RDWR);
    // The exit status tells which step failed in the child: 126 for files or folder, 125 for the
    // descriptor limit, 127 for exec.
    if (err < 0 || null < 0 || ::chdir(folder.c_str()) != 0) ::_exit(126);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(err, 2);
    if (descriptors.rlim_max != 0 && ::setrlimit(RLIMIT_NOFILE, &descriptors) != 0) ::_exit(125);
    ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  bool exited = false;
  int status = -1;
  poll_for(deadline_ms, [&] { return (status = reap(child, exited)) >= 0; });
  // Past the deadline the first process is killed and reaped, so no zombie stays, and the status
  // is still -1.
  if (!exited) {
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
  }
  return status;
}

pid_t daemon_process::pid_from_log() const {
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(m_log_folder, error)) {
    const std::string text = read_whole(entry.path());
    const size_t at = text.find(kStartLine);
    if (at == std::string::npos) continue;
    const size_t end = text.find('\n', at);
    if (end == std::string::npos) continue;  // the line is still being written
    return static_cast<pid_t>(std::stol(text.substr(at + sizeof kStartLine - 1)));
  }
  return -1;
}

// Only text ending in a newline counts as complete: "412\n" gives 412, while a half-written "41"
// gives -1.
pid_t daemon_process::pid_from_file() const {
  const std::string text = read_whole(m_folder / "relaykeeper.pid");
  return text.empty() || text.back() != '\n' ? -1 : static_cast<pid_t>(std::atol(text.c_str()));
}

// Each of the two waits gets the full deadline, so the call can last about twice as long. m_pid
// stays set when only the port wait fails, so the server can still be signalled and killed.
bool daemon_process::wait_until_serving(uint16_t udp_port, int deadline_ms) {
  const auto found = [&] {
    m_pid = pid_from_log();
    if (m_pid <= 0) m_pid = pid_from_file();
    return m_pid > 0;
  };
  if (!poll_for(deadline_ms, found)) return false;
  return poll_for(deadline_ms, [&] {
    return port_in_tables({"/proc/net/udp", "/proc/net/udp6"}, udp_port, false);
  });
}

bool daemon_process::wait_until_listening(uint16_t tcp_port, int deadline_ms) {
  return poll_for(deadline_ms, [&] {
    return port_in_tables({"/proc/net/tcp", "/proc/net/tcp6"}, tcp_port, true);
  });
}

// The check on m_pid matters: kill with -1 would signal every process this one may signal.
bool daemon_process::signal(int number) const { return m_pid > 0 && ::kill(m_pid, number) == 0; }

int daemon_process::wait_for_exit(int deadline_ms) {
  if (m_pid <= 0 || m_exited) return -1;
  int status = -1;
  poll_for(deadline_ms, [&] { return (status = reap(m_pid, m_exited)) >= 0; });
  return status;
}

std::string daemon_process::standard_error() const { return read_whole(m_folder / "stderr.txt"); }

std::string daemon_process::log_text() const {
  std::string text;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(m_log_folder, error))
    text += "--- " + entry.path().string() + "\n" + read_whole(entry.path());
  return text;
}

std::vector<pid_t> daemon_process::server_processes() const {
  const std::string program = fs::canonical(RK_DAEMON_PATH).string();
  std::vector<pid_t> found;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    // Working folder and program must both match, which leaves out servers that other tests run
    // from the same binary.
    if (link_target(entry.path() / "cwd") != m_folder.string()) continue;
    // A program rebuilt while it runs reads as "<path> (deleted)".
    if (link_target(entry.path() / "exe").rfind(program, 0) == 0)
      found.push_back(static_cast<pid_t>(std::stol(name)));
  }
  return found;
}

int daemon_process::processes_left() const { return static_cast<int>(server_processes().size()); }

bool daemon_process::wait_for_processes_left(int count, int deadline_ms) const {
  return poll_for(deadline_ms, [&] { return processes_left() == count; });
}

void daemon_process::kill_leftovers() {
  std::vector<pid_t> left = server_processes();
  // A zombie's links cannot be read, so the scan misses it and m_pid is added by hand. Once reaped
  // it is not, as the number may belong to another process by then.
  if (m_pid > 0 && !m_exited && std::find(left.begin(), left.end(), m_pid) == left.end())
    left.push_back(m_pid);
  for (pid_t pid : left) {
    ::kill(pid, SIGKILL);
    bool exited = false;
    // A child is gone once reaped; for a process that is not a child, a failing kill with signal 0
    // shows it.
    poll_for(10000, [&] { return reap(pid, exited) >= 0 || ::kill(pid, 0) != 0; });
  }
}
