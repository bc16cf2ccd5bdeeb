#include "core/daemonize.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace {

// The detached process's end of the channel to the first process; -1 when nobody waits.
int g_report = -1;

const char kStarted = 'S';
const char kFailed = 'F';

// The first process: everything the detached one sends, until it closes its end (when it
// has reported, or when it ends).
std::string read_report(int channel) {
  std::string report;
  char chunk[256];
  for (;;) {
    const ssize_t n = ::read(channel, chunk, sizeof chunk);
    if (n > 0) {
      report.append(chunk, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      return report;
    }
  }
}

[[noreturn]] void wait_for_report(int channel) {
  const std::string report = read_report(channel);
  if (!report.empty() && report[0] == kStarted) std::exit(0);
  const std::string reason = !report.empty() && report[0] == kFailed
                                 ? report.substr(1)
                                 : "the server ended while it was starting";
  std::fprintf(stderr, "%s\n", reason.c_str());
  std::exit(1);
}

void report(const std::string& message) {
  if (g_report < 0) return;
  std::size_t sent = 0;
  while (sent < message.size()) {
    // Never SIGPIPE: a first process that is gone already leaves the server running.
    const ssize_t n =
        ::send(g_report, message.data() + sent, message.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  ::close(g_report);
  g_report = -1;
}

}  // namespace

void daemonize() {
  if (getppid() == 1) return;

  int channel[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, channel) != 0) std::exit(1);
  // The parent's exit flushes its stdio buffers and the child later flushes its copies of
  // them: empty them now, or lines logged before the fork reach the log file twice.
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) std::exit(1);
  if (pid > 0) {
    ::close(channel[1]);
    wait_for_report(channel[0]);
  }
  ::close(channel[0]);
  g_report = channel[1];

  // Logs and the configuration file (it holds the web password) stay private to the
  // server's group; a cleared mask would leave them writable by every local user.
  umask(027);
  if (setsid() < 0) std::exit(1);

  (void)std::freopen("/dev/null", "r", stdin);
  (void)std::freopen("/dev/null", "w", stdout);
  (void)std::freopen("/dev/null", "w", stderr);
}

void daemon_started() { report(std::string(1, kStarted)); }

void daemon_failed(const std::string& reason) {
  if (g_report < 0) {
    std::fprintf(stderr, "%s\n", reason.c_str());
    std::fflush(stderr);
    return;
  }
  report(kFailed + reason);
}
