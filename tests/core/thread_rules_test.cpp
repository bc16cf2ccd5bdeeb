/*
 * Checks that mutex::assert_held and thread_checker let the right thread pass and stop the wrong
 * one. Each violation runs as a death test, in a child process that must die with the expected
 * message.
 */
#include <thread>

#include <gtest/gtest.h>

#include "core/mutex_lock.h"
#include "core/thread_checker.h"

namespace {

// The run-time checks exist only where threads are checked (debug and sanitizer builds).
class ThreadRules : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!RK_CHECKING_THREADS) GTEST_SKIP() << "a release build does not check threads";
    // This style runs the test anew in a fresh process instead of continuing after a bare fork,
    // which matters where threads are in play.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
  }
};

TEST_F(ThreadRules, AssertHeldPassesForTheHolder) {
  mutex m;
  mutex_lock hold(m);
  m.assert_held();
}

TEST_F(ThreadRules, AssertHeldStopsAThreadThatDoesNotHoldTheLock) {
  mutex m;
  EXPECT_DEATH(m.assert_held(), "mutex is not held");
  // The mutex is locked here, but by another thread than the one that asks.
  EXPECT_DEATH(
      {
        mutex_lock hold(m);
        std::thread([&] { m.assert_held(); }).join();
      },
      "mutex is not held");
  EXPECT_DEATH(
      {
        mutex_lock hold(m);
        hold.unlock();
        m.assert_held();
      },
      "mutex is not held");
}

TEST_F(ThreadRules, ThreadCheckerBindsToItsFirstThread) {
  thread_checker checker;
  checker.assert_on_thread();
  checker.assert_on_thread();
  EXPECT_DEATH(std::thread([&] { checker.assert_on_thread(); }).join(), "used from another");
}

TEST_F(ThreadRules, ThreadCheckerDetachedBindsAgain) {
  thread_checker checker;
  checker.assert_on_thread();
  checker.detach();
  std::thread([&] { checker.assert_on_thread(); }).join();
  // The second thread became the owner, so the original one is now the stranger.
  EXPECT_DEATH(checker.assert_on_thread(), "used from another");
}

}  // namespace
