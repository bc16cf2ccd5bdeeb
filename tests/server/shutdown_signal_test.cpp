/*
 * Runs shutdown_signal in child processes, since the second signal ends the process, and judges it
 * by how each child ended.
 */
#include "server/shutdown_signal.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <csignal>

#include "support/child_process.h"

namespace {

TEST(ShutdownSignal, FirstSignalAsksSecondEnds) {
  for (const int number : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(number);
    // Codes 10 to 12 tell which step failed; on success none is returned, as the second signal
    // kills the child.
    const child_result result = run_in_child([number](int) {
      shutdown_signal::install();
      if (shutdown_signal::requested()) return 10;
      std::raise(number);
      if (!shutdown_signal::requested()) return 11;
      std::raise(number);  // a stop that hangs: this one ends the process
      return 12;
    });
    EXPECT_TRUE(WIFSIGNALED(result.status) && WTERMSIG(result.status) == number) << result.status;
  }
}

TEST(ShutdownSignal, BrokenPipeIsIgnored) {
  const child_result result = run_in_child([](int) {
    shutdown_signal::install();
    // With its default action SIGPIPE would end the child before it could return 0.
    std::raise(SIGPIPE);
    return shutdown_signal::requested() ? 1 : 0;
  });
  EXPECT_TRUE(exited_with(result, 0)) << result.status;
}

}  // namespace
