#include "core/io_thread_pool.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <utility>
#include <thread>
#include <vector>

#include <boost/asio/ip/udp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <gtest/gtest.h>

#include "support/log_capture.h"

namespace {

using namespace std::chrono_literals;

const std::string kRunThread = "[I] io_thread_pool::run_thread() ";
const std::string kThreadStart = "[I] io_thread_pool::thread start ";
const std::string kThreadEnd = "[I] io_thread_pool::thread end ";

// Counts events from any thread and lets a test wait for a number of them.
class counter {
 public:
  // Notifies under the lock: a waiter that sees its count may destroy the counter at once.
  void add() {
    std::lock_guard<std::mutex> hold(m_mutex);
    ++m_count;
    m_cv.notify_all();
  }
  bool wait_for(int n, std::chrono::milliseconds timeout = 10s) {
    std::unique_lock<std::mutex> hold(m_mutex);
    return m_cv.wait_for(hold, timeout, [&] { return m_count >= n; });
  }
  int value() {
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_count;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_cv;
  int m_count = 0;
};

// A ctime text: "Wed Dec 16 03:36:35 2026\n".
bool ends_with_ctime(const std::string& line, const std::string& prefix) {
  if (line.compare(0, prefix.size(), prefix) != 0) return false;
  const std::string time = line.substr(prefix.size());
  return time.size() == 24 && time[3] == ' ' && time[7] == ' ' && time[13] == ':';
}

// What the process's one pool is for: the server opens its sockets on the service when it is
// built, and the driver runs the pool later, from elsewhere, and stops it last. A datagram that
// arrived before the run is served on the pool's threads once they run.
TEST(IoThreadPool, ProcessPoolServesWhatWasOpenedOnItsServiceBeforeItRan) {
  using boost::asio::ip::udp;
  const udp::endpoint loopback(boost::asio::ip::address_v4::loopback(), 0);
  udp::socket socket(io_thread_pool::instance()->get_service(), loopback);
  uint8_t byte = 0;
  std::promise<std::thread::id> received;
  socket.async_receive(boost::asio::buffer(&byte, 1),
                       [&](const boost::system::error_code&, std::size_t) {
                         received.set_value(std::this_thread::get_id());
                       });
  boost::asio::io_context other;
  udp::socket sender(other, loopback);
  sender.send_to(boost::asio::buffer("x", 1), socket.local_endpoint());

  io_thread_pool::instance()->run(2);
  auto served = received.get_future();
  ASSERT_EQ(served.wait_for(10s), std::future_status::ready);
  EXPECT_NE(served.get(), std::this_thread::get_id());
  EXPECT_EQ(byte, 'x');
  io_thread_pool::instance()->stop(true);
}

TEST(IoThreadPool, RunZeroStartsNoThread) {
  log_capture log;
  io_thread_pool pool;
  pool.run(0);
  pool.run(-1);
  std::thread::id ran_on;
  boost::asio::post(pool.get_service(), [&] { ran_on = std::this_thread::get_id(); });
  // Nobody else runs the service, so the handler is still queued for this thread.
  EXPECT_EQ(pool.get_service().poll(), 1u);
  EXPECT_EQ(ran_on, std::this_thread::get_id());
  pool.stop(true);
  EXPECT_TRUE(log.lines().empty());
}

TEST(IoThreadPool, HandlersRunOnEveryPoolThreadAtOnce) {
  io_thread_pool pool;
  pool.run(3);

  // Each handler holds its thread until all three are inside, so three threads serve them.
  std::mutex mutex;
  std::condition_variable cv;
  std::set<std::thread::id> threads;
  counter done;
  for (int i = 0; i < 3; ++i) {
    boost::asio::post(pool.get_service(), [&] {
      std::unique_lock<std::mutex> hold(mutex);
      threads.insert(std::this_thread::get_id());
      cv.notify_all();
      cv.wait_for(hold, 10s, [&] { return threads.size() == 3; });
      done.add();
    });
  }
  ASSERT_TRUE(done.wait_for(3));
  pool.stop(true);
  EXPECT_EQ(threads.size(), 3u);
  EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
}

// Handlers posted while the threads start: a service that ran dry at one thread's entry and
// stopped itself once another had taken a handler kept the third handler from every thread
// but the busy one, until that one's handler ended.
TEST(IoThreadPool, HandlersPostedAsThreadsStartAllRunAtOnce) {
  for (int round = 0; round < 100; ++round) {
    io_thread_pool pool;
    pool.run(3);
    std::mutex mutex;
    std::condition_variable cv;
    int inside = 0;
    counter done;
    for (int i = 0; i < 3; ++i) {
      boost::asio::post(pool.get_service(), [&] {
        std::unique_lock<std::mutex> hold(mutex);
        ++inside;
        cv.notify_all();
        cv.wait_for(hold, 10s, [&] { return inside == 3; });
        done.add();
      });
    }
    ASSERT_TRUE(done.wait_for(3)) << "round " << round;
    EXPECT_EQ(inside, 3) << "round " << round;
    pool.stop(true);
  }
}

TEST(IoThreadPool, StopJoinWaitsForEveryThreadAndForgetsThem) {
  log_capture log(2);
  io_thread_pool pool;
  pool.run(2);
  counter handled;
  boost::asio::post(pool.get_service(), [&] { handled.add(); });
  ASSERT_TRUE(handled.wait_for(1));

  pool.stop(true);
  const std::vector<std::string> lines = log.lines();
  EXPECT_EQ(log.count(kRunThread), 2u);
  EXPECT_EQ(log.count_starting_with(kThreadStart), 2u);
  EXPECT_EQ(log.count_starting_with(kThreadEnd), 2u);
  for (const std::string& line : lines) {
    if (line != kRunThread) {
      EXPECT_TRUE(ends_with_ctime(line, kThreadStart) || ends_with_ctime(line, kThreadEnd))
          << line;
    }
  }
  // The joined threads are forgotten: joining again would throw.
  pool.stop(true);

  // The pool runs again after a stop.
  pool.run(1);
  boost::asio::post(pool.get_service(), [&] { handled.add(); });
  EXPECT_TRUE(handled.wait_for(2));
  pool.stop(true);
  EXPECT_EQ(log.count_starting_with(kThreadEnd), 3u);
}

TEST(IoThreadPool, StopWithoutJoinReturnsWhileHandlerRuns) {
  log_capture log(2);
  io_thread_pool pool;
  pool.run(1);
  std::promise<void> started;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  boost::asio::post(pool.get_service(), [&] {
    started.set_value();
    released.wait();
  });
  started.get_future().wait();

  pool.stop(false);
  EXPECT_EQ(log.count_starting_with(kThreadEnd), 0u);
  release.set_value();
  EXPECT_TRUE(log.wait_until(
      [](const std::vector<std::string>& lines) {
        for (const auto& line : lines) {
          if (line.compare(0, kThreadEnd.size(), kThreadEnd) == 0) return true;
        }
        return false;
      },
      10s));
  pool.stop(true);
}

TEST(IoThreadPool, StopBeforeRunOnlyMarksStopped) {
  log_capture log(2);
  io_thread_pool pool;
  pool.stop(false);
  pool.stop(true);
  EXPECT_TRUE(log.lines().empty());

  counter handled;
  pool.run(1);
  boost::asio::post(pool.get_service(), [&] { handled.add(); });
  EXPECT_TRUE(handled.wait_for(1));
  pool.stop(true);
}

TEST(IoThreadPool, HandlerMayStopAndJoinThePool) {
  io_thread_pool pool;
  counter exits;
  pool.run([&] { exits.add(); }, 2);
  std::promise<void> stopped;
  boost::asio::post(pool.get_service(), [&] {
    pool.stop(true);  // joins the other thread, not its own
    stopped.set_value();
  });
  ASSERT_EQ(stopped.get_future().wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(exits.wait_for(2));
  pool.stop(true);
}

// A handler stops the pool and goes on running; a stop(true) from outside must not return
// before that handler, and its thread, have ended.
TEST(IoThreadPool, StopFromOutsideWaitsForAHandlerThatStoppedThePool) {
  io_thread_pool pool;
  counter exits;
  pool.run([&] { exits.add(); }, 2);
  std::promise<void> stopped_inside;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> handler_done{false};
  boost::asio::post(pool.get_service(), [&] {
    pool.stop(true);
    stopped_inside.set_value();
    released.wait();
    handler_done = true;
  });
  stopped_inside.get_future().wait();

  auto outside = std::async(std::launch::async, [&] {
    pool.stop(true);
    return std::make_pair(handler_done.load(), exits.value());
  });
  EXPECT_EQ(outside.wait_for(100ms), std::future_status::timeout);
  release.set_value();
  ASSERT_EQ(outside.wait_for(10s), std::future_status::ready);
  const std::pair<bool, int> seen = outside.get();
  EXPECT_TRUE(seen.first) << "stop(true) returned while the handler still ran";
  EXPECT_EQ(seen.second, 2);
}

// Handlers on two threads stop the pool at once: neither waits for the other, and a stop
// from outside waits for both.
TEST(IoThreadPool, HandlersThatStopThePoolAtOnceDoNotWaitForEachOther) {
  for (int round = 0; round < 20; ++round) {
    io_thread_pool pool;
    counter exits;
    pool.run([&] { exits.add(); }, 3);
    std::mutex mutex;
    std::condition_variable cv;
    int inside = 0;
    counter stopped;
    for (int i = 0; i < 2; ++i) {
      boost::asio::post(pool.get_service(), [&] {
        {
          std::unique_lock<std::mutex> hold(mutex);
          ++inside;
          cv.notify_all();
          cv.wait_for(hold, 10s, [&] { return inside == 2; });
        }
        pool.stop(true);
        stopped.add();
      });
    }
    ASSERT_TRUE(stopped.wait_for(2)) << "round " << round;
    pool.stop(true);
    EXPECT_EQ(exits.value(), 3) << "round " << round;
  }
}

TEST(IoThreadPool, ExitCallbackRunsOnEveryThread) {
  io_thread_pool pool;
  counter exits;
  pool.run([&] { exits.add(); }, 3);
  pool.stop(true);
  EXPECT_EQ(exits.value(), 3);
}

TEST(IoThreadPool, TimerArmedBeforeRunFiresOnPoolThread) {
  io_thread_pool pool;
  boost::asio::steady_timer timer(pool.get_service(), 20ms);
  std::promise<std::thread::id> fired;
  timer.async_wait(
      [&](const boost::system::error_code&) { fired.set_value(std::this_thread::get_id()); });
  pool.run(2);
  auto result = fired.get_future();
  ASSERT_EQ(result.wait_for(10s), std::future_status::ready);
  EXPECT_NE(result.get(), std::this_thread::get_id());
  pool.stop(true);
}

// The pool may go while a thread is still inside a handler: the service stays until that
// thread has left it (a sanitizer build sees any use after free).
TEST(IoThreadPool, PoolDestroyedWhileHandlerRuns) {
  auto pool = std::make_shared<io_thread_pool>();
  std::promise<void> started;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> ended;
  pool->run([&] { ended.set_value(); }, 1);
  boost::asio::post(pool->get_service(), [&] {
    started.set_value();
    released.wait();
  });
  boost::asio::post(pool->get_service(), [] { ADD_FAILURE() << "ran after the pool stopped"; });
  started.get_future().wait();

  pool.reset();
  release.set_value();
  EXPECT_EQ(ended.get_future().wait_for(10s), std::future_status::ready);
}

// A run that comes while a stop(true) waits for the threads starts threads of its own; it
// must not keep the threads being joined running, or the join never returns.
TEST(IoThreadPool, StressRunWhileStopJoins) {
  io_thread_pool pool;
  const auto deadline = std::chrono::steady_clock::now() + 2s;
  for (int round = 0; round < 40 && std::chrono::steady_clock::now() < deadline; ++round) {
    pool.run(2);  // idle threads: they pause between runs of the empty service
    std::promise<void> go;
    std::shared_future<void> gone = go.get_future().share();
    auto stopping = std::async(std::launch::async, [&] {
      gone.wait();
      pool.stop(true);
    });
    auto running = std::async(std::launch::async, [&] {
      gone.wait();
      pool.run(1);
    });
    go.set_value();
    running.get();
    const bool joined = stopping.wait_for(10s) == std::future_status::ready;
    EXPECT_TRUE(joined) << "round " << round << ": stop(true) still waits for the threads";
    pool.stop(true);  // also frees a stuck join, so the test ends
    stopping.get();
    if (!joined) break;
  }
}

// Two stop(true) at once: both return only when every thread of the pool has ended.
TEST(IoThreadPool, StressConcurrentStopsBothWaitForTheThreads) {
  const auto deadline = std::chrono::steady_clock::now() + 2s;
  for (int round = 0; round < 40 && std::chrono::steady_clock::now() < deadline; ++round) {
    io_thread_pool pool;
    counter exits;
    pool.run([&] { exits.add(); }, 3);
    std::promise<void> go;
    std::shared_future<void> gone = go.get_future().share();
    auto stop_and_count = [&] {
      gone.wait();
      pool.stop(true);
      return exits.value();
    };
    auto first = std::async(std::launch::async, stop_and_count);
    auto second = std::async(std::launch::async, stop_and_count);
    go.set_value();
    const int after_first = first.get();
    const int after_second = second.get();
    EXPECT_EQ(after_first, 3) << "round " << round;
    EXPECT_EQ(after_second, 3) << "round " << round;
    if (after_first != 3 || after_second != 3) break;
  }
}

// Several threads keep the service alternately busy and idle (posts and short timers), so
// the pool threads keep leaving and restarting the service, while another thread stops and
// restarts the pool. Every handler runs exactly once in the end.
TEST(IoThreadPool, StressRestartsWhileStopping) {
  log_capture log(2);
  io_thread_pool pool;
  pool.run(4);
  int threads_started = 4;

  std::atomic<int> submitted{0};
  counter handled;
  std::atomic<bool> done{false};
  std::vector<std::thread> drivers;
  for (int d = 0; d < 3; ++d) {
    drivers.emplace_back([&, d] {
      for (int n = 0; !done && n < 3000; ++n) {
        ++submitted;
        if ((n + d) % 3 == 0) {
          auto timer = std::make_shared<boost::asio::steady_timer>(
              pool.get_service(), std::chrono::microseconds(n % 500));
          timer->async_wait([&, timer](const boost::system::error_code&) { handled.add(); });
        } else {
          boost::asio::post(pool.get_service(), [&] { handled.add(); });
        }
        if (n % 50 == 0) std::this_thread::sleep_for(2ms);  // let the service run dry
      }
    });
  }

  const auto deadline = std::chrono::steady_clock::now() + 1500ms;
  for (int round = 0; std::chrono::steady_clock::now() < deadline && round < 40; ++round) {
    pool.stop(false);
    pool.run(2);
    threads_started += 2;
    std::this_thread::sleep_for(5ms);
    pool.stop(true);
    pool.run(3);
    threads_started += 3;
    std::this_thread::sleep_for(5ms);
  }
  done = true;
  for (auto& t : drivers) t.join();

  EXPECT_TRUE(handled.wait_for(submitted, 20s));
  pool.stop(true);
  EXPECT_EQ(handled.value(), submitted.load());
  EXPECT_EQ(log.count_starting_with(kThreadStart), static_cast<size_t>(threads_started));
  EXPECT_EQ(log.count_starting_with(kThreadEnd), static_cast<size_t>(threads_started));
}

}  // namespace
