#include "core/daemonize.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

void daemonize() {
  if (getppid() == 1) return;

  // The parent's exit flushes its stdio buffers and the child later flushes its copies of
  // them: empty them now, or lines logged before the fork reach the log file twice.
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) std::exit(1);
  if (pid > 0) std::exit(0);

  // Logs and the configuration file (it holds the web password) stay private to the
  // server's group; a cleared mask would leave them writable by every local user.
  umask(027);
  if (setsid() < 0) std::exit(1);

  (void)std::freopen("/dev/null", "r", stdin);
  (void)std::freopen("/dev/null", "w", stdout);
  (void)std::freopen("/dev/null", "w", stderr);
}
