#ifndef RELAYKEEPER_TESTS_SUPPORT_POLL_UNTIL_H
#define RELAYKEEPER_TESTS_SUPPORT_POLL_UNTIL_H

#include <chrono>
#include <thread>

// Asks `done` every `step` until it holds or `limit` has passed since the call, and asks it
// once more at the end, so a state reached while the last step slept still counts; true when
// it held. For what a test can only look at from outside (a server's log, its pages, its
// processes): the limit is a bound for a stuck run, never the time the awaited thing takes.
template <class Done>
bool poll_until(std::chrono::milliseconds limit, std::chrono::milliseconds step, Done done) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(step);
  }
  return done();
}

#endif
