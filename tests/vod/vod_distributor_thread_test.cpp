#include "vod/vod_distributor_thread.h"

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/poll_until.h"

namespace {

using namespace std::chrono_literals;
using pump_thread = vod_distributor::vod_distributor_thread;

// Runs a command on the pump thread and waits until it has run.
bool run_on(
    pump_thread& thread, std::function<void()> body = [] {}) {
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> ran = done->get_future();
  thread.add_func([done, body] {
    body();
    done->set_value();
  });
  return ran.wait_for(10s) == std::future_status::ready;
}

// A thread without a client sleeps until a command comes; it used to wake every
// millisecond (about 1,000 passes a second for nothing).
TEST(vod_distributor_thread, WithoutClientsItSleepsUntilACommand) {
  pump_thread thread;
  thread.start();
  ASSERT_TRUE(run_on(thread));
  ASSERT_TRUE(run_on(thread));  // the pass of the first command has ended: it waits now
  const uint32_t waiting = thread.passes();
  // Absence of activity can only be shown over time: 50 ms is 50 passes of the old loop.
  std::this_thread::sleep_for(50ms);
  EXPECT_LE(thread.passes(), waiting + 1);

  // A command wakes it at once, again and again.
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(run_on(thread)) << i;
  thread.end();
}

// wake() runs a pass at once on a sleeping thread (a retransmission request to one of its
// sinks does it); the passes are counted from another thread, so the test polls for it.
TEST(vod_distributor_thread, WakeRunsAPass) {
  pump_thread thread;
  thread.start();
  ASSERT_TRUE(run_on(thread));
  ASSERT_TRUE(run_on(thread));
  for (int i = 0; i < 5; ++i) {
    const uint32_t before = thread.passes();
    thread.wake();
    ASSERT_TRUE(poll_until(10s, 1ms, [&] { return thread.passes() != before; })) << i;
  }
  thread.end();
}

TEST(vod_distributor_thread, EndWakesASleepingThread) {
  pump_thread thread;
  thread.start();
  ASSERT_TRUE(run_on(thread));
  auto ended = std::async(std::launch::async, [&thread] { thread.end(); });
  EXPECT_EQ(ended.wait_for(10s), std::future_status::ready);
}

// Commands queued from many threads at once while the pump thread goes to sleep and wakes:
// none is lost or run twice, and each producer's run in its order. For ThreadSanitizer.
TEST(vod_distributor_thread, CommandsFromManyThreadsAllRunInTheirOrder) {
  constexpr int producers = 4;
  constexpr int each = 2000;
  pump_thread thread;
  thread.start();
  std::vector<int> last(producers, -1);  // pump thread only
  std::atomic<int> out_of_order{0};
  std::atomic<int> ran{0};
  std::vector<std::thread> threads;
  for (int p = 0; p < producers; ++p) {
    threads.emplace_back([&, p] {
      for (int i = 0; i < each; ++i) {
        thread.add_func([&, p, i] {
          if (last[p] != i - 1) ++out_of_order;
          last[p] = i;
          ++ran;
        });
        if (i % 64 == 0) std::this_thread::yield();
      }
    });
  }
  for (std::thread& t : threads) t.join();
  ASSERT_TRUE(run_on(thread));
  EXPECT_EQ(ran.load(), producers * each);
  EXPECT_EQ(out_of_order.load(), 0);
  thread.end();
}

}  // namespace
