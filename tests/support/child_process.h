#ifndef RELAYKEEPER_TESTS_SUPPORT_CHILD_PROCESS_H
#define RELAYKEEPER_TESTS_SUPPORT_CHILD_PROCESS_H

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>

struct child_result {
  int status = -1;     // as waitpid gives it
  std::string output;  // what the child and the processes it started wrote to the channel
};

// Runs `body` in a forked child, which exits with body's result; body writes what the test
// should see to the descriptor it gets. Output is collected until every holder of that
// descriptor has closed it, for ten seconds at most.
inline child_result run_in_child(const std::function<int(int channel)>& body) {
  child_result result;
  int channel[2];
  if (pipe(channel) != 0) return result;
  std::fflush(nullptr);  // or the child writes out the parent's buffered output again
  const pid_t child = fork();
  if (child < 0) return result;
  if (child == 0) {
    close(channel[0]);
    _exit(body(channel[1]));
  }
  close(channel[1]);
  pollfd readable{channel[0], POLLIN, 0};
  char chunk[512];
  ssize_t n;
  while (poll(&readable, 1, 10000) == 1 && (n = read(channel[0], chunk, sizeof chunk)) > 0) {
    result.output.append(chunk, static_cast<std::size_t>(n));
  }
  close(channel[0]);
  waitpid(child, &result.status, 0);
  return result;
}

inline bool exited_with(const child_result& result, int code) {
  return WIFEXITED(result.status) && WEXITSTATUS(result.status) == code;
}

#endif
