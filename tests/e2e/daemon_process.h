#ifndef RELAYKEEPER_TESTS_E2E_DAEMON_PROCESS_H
#define RELAYKEEPER_TESTS_E2E_DAEMON_PROCESS_H

#include <sys/resource.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// How the program is started.
struct daemon_launch_options {
  // By the relative path "./relaykeeper" from its folder, as an operator there would.
  bool relative_path = false;
  // The program's limit on open files (soft, hard); 0: this process's.
  rlim_t soft_descriptors = 0;
  rlim_t hard_descriptors = 0;
};

// The built relaykeeper program, started in a folder of its own. The program detaches (it
// forks and its first process exits), so the test process makes itself the subreaper of
// its descendants: the detached server becomes its child again, and its exit status can be
// collected with waitpid. Its process id comes from the log's start line. It runs through a
// link in the folder, so its web root is the folder's html/.
//
// Owner: one test. Not thread-safe: start, signal and wait from one thread. Whatever is
// still running at destruction is killed.
class daemon_process {
 public:
  // folder holds relaykeeper-config.xml; the log folder is the one that configuration names.
  daemon_process(std::filesystem::path folder, std::filesystem::path log_folder);
  ~daemon_process();

  daemon_process(const daemon_process&) = delete;
  daemon_process& operator=(const daemon_process&) = delete;

  // Runs the program; returns the exit status of its first process (0 once the detached
  // server serves, 1 when it cannot, 2 for a configuration it refused, -1 when it did not
  // exit within the deadline).
  // Its standard error goes to <folder>/stderr.txt.
  int launch(int deadline_ms, const daemon_launch_options& options = {});
  // Waits for the detached server's process id in the log (or, without a log, in its pid
  // file), then for its public UDP port to be open.
  bool wait_until_serving(uint16_t udp_port, int deadline_ms);
  // Waits for a TCP port to be listening (the web server's, once it started).
  bool wait_until_listening(uint16_t tcp_port, int deadline_ms);

  pid_t pid() const { return m_pid; }
  bool signal(int number) const;
  // The server's exit status once it exited within the deadline; -1 otherwise.
  int wait_for_exit(int deadline_ms);

  std::string standard_error() const;
  // Every log file's text, for a failure message.
  std::string log_text() const;
  // Server processes (this program, started in this folder) still running.
  int processes_left() const;
  // Waits until `count` server processes are left. A server that could not serve is still
  // ending (and, under the leak checker, its tracer with it) when its starter has returned.
  bool wait_for_processes_left(int count, int deadline_ms) const;

 private:
  pid_t pid_from_log() const;
  pid_t pid_from_file() const;
  std::vector<pid_t> server_processes() const;
  void kill_leftovers();

  std::filesystem::path m_folder;
  std::filesystem::path m_log_folder;
  pid_t m_pid = -1;
  bool m_exited = false;
};

#endif
