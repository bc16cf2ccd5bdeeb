// The migration worker's jobs: one in work a session and a cap in all, a slot freed however
// its job ends and before its answer runs, and the accounting from many threads at once.
#include <array>
#include <atomic>
#include <cstddef>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "server/migration_worker.h"
#include "support/log_capture.h"

namespace {

using admission = migration_worker::admission;

const std::array<int, 8> kSessions{};
const void* session(std::size_t i) { return &kSessions[i]; }

// A job that waits for `gate`, then has `answer` run.
migration_worker::job held_job(std::shared_future<void> gate, migration_worker::answer answer) {
  return [gate, answer] {
    gate.wait();
    return answer;
  };
}

// A job that only has `answer` run.
migration_worker::job quick_job(migration_worker::answer answer) {
  return [answer] { return answer; };
}

TEST(MigrationWorker, TakesOneJobASessionAndNoMoreThanItsCap) {
  migration_worker worker(3);
  std::promise<void> open;
  const std::shared_future<void> gate = open.get_future().share();
  std::promise<void> last_answered;
  EXPECT_EQ(admission::queued, worker.post(session(0), held_job(gate, nullptr)));
  EXPECT_EQ(admission::session_busy, worker.post(session(0), quick_job(nullptr)));
  EXPECT_EQ(admission::queued, worker.post(session(1), quick_job(nullptr)));
  EXPECT_EQ(admission::queued,
            worker.post(session(2), quick_job([&] { last_answered.set_value(); })));
  EXPECT_EQ(admission::full, worker.post(session(3), quick_job(nullptr)));
  EXPECT_EQ(3u, worker.in_work());
  open.set_value();
  last_answered.get_future().wait();
  EXPECT_EQ(0u, worker.in_work());
  EXPECT_EQ(admission::queued, worker.post(session(3), quick_job(nullptr)));
}

// The receiver sends its next request once it has the answer: that request must find the
// slot free, not be turned away as the one just answered.
TEST(MigrationWorker, ASlotIsFreeBeforeItsAnswerRuns) {
  migration_worker worker;
  std::promise<admission> next;
  ASSERT_EQ(admission::queued,
            worker.post(session(0), quick_job([&] {
                          next.set_value(worker.post(session(0), quick_job(nullptr)));
                        })));
  EXPECT_EQ(admission::queued, next.get_future().get());
}

// Thrown from the work or from its answer: the slot is free, one line says so, and the
// next jobs run.
TEST(MigrationWorker, AJobThatThrowsFreesItsSlotAndTheWorkerGoesOn) {
  struct row {
    const char* name;
    migration_worker::job job;
    const char* line;
  };
  const row rows[] = {
      {"work throws", []() -> migration_worker::answer { throw std::runtime_error("no index"); },
       "[E] migration_worker - a migration failed: no index"},
      {"answer throws",
       [] { return migration_worker::answer([] { throw std::runtime_error("no sink"); }); },
       "[E] migration_worker - a migration failed: no sink"},
      {"work throws something else", []() -> migration_worker::answer { throw 7; },
       "[E] migration_worker - a migration failed"},
  };
  for (const row& r : rows) {
    log_capture log(4);
    migration_worker worker;
    std::promise<void> after;
    ASSERT_EQ(admission::queued, worker.post(session(0), r.job)) << r.name;
    ASSERT_EQ(admission::queued, worker.post(session(1), quick_job([&] { after.set_value(); })))
        << r.name;
    after.get_future().wait();
    EXPECT_EQ(0u, worker.in_work()) << r.name;
    std::promise<void> again;
    EXPECT_EQ(admission::queued, worker.post(session(0), quick_job([&] { again.set_value(); })))
        << r.name;
    again.get_future().wait();
    EXPECT_TRUE(log.contains(r.line)) << r.name;
  }
}

TEST(MigrationWorker, StopRunsWhatWasQueuedAndThenTakesNothing) {
  migration_worker worker;
  std::promise<void> open;
  std::atomic<int> answered{0};
  const auto count = [&] { ++answered; };
  ASSERT_EQ(admission::queued,
            worker.post(session(0), held_job(open.get_future().share(), count)));
  ASSERT_EQ(admission::queued, worker.post(session(1), quick_job(count)));
  open.set_value();
  worker.stop();
  EXPECT_EQ(2, answered.load());
  EXPECT_EQ(0u, worker.in_work());
  EXPECT_EQ(admission::stopped, worker.post(session(2), quick_job(count)));
  worker.stop();
  EXPECT_EQ(2, answered.load());
  EXPECT_EQ(0u, worker.in_work());
}

// Four threads ask for migrations of eight sessions while the worker answers: the cap holds
// as the askers and the jobs see it, a running job holds its slot, every job taken runs and
// is answered once, and nothing is left counted at the end. Run under ThreadSanitizer.
TEST(MigrationWorkerStress, TheAccountingHoldsUnderConcurrentRequests) {
  constexpr std::size_t kCap = 5;
  constexpr int kThreads = 4;
  constexpr int kRequests = 20000;
  migration_worker worker(kCap);
  std::atomic<int> ran{0};
  std::atomic<int> answered{0};
  std::atomic<int> miscounted{0};
  std::atomic<int> queued{0};
  std::atomic<int> refused{0};
  std::vector<std::thread> askers;
  for (int t = 0; t < kThreads; ++t) {
    askers.emplace_back([&, t] {
      for (int i = 0; i < kRequests; ++i) {
        const std::size_t s = static_cast<std::size_t>(i * kThreads + t) % kSessions.size();
        const admission a = worker.post(session(s), [&]() -> migration_worker::answer {
          const std::size_t now = worker.in_work();
          if (now == 0 || now > kCap) ++miscounted;
          ++ran;
          return [&] { ++answered; };
        });
        if (worker.in_work() > kCap) ++miscounted;
        ++(a == admission::queued ? queued : refused);
        EXPECT_NE(admission::stopped, a);
      }
    });
  }
  for (std::thread& t : askers) t.join();
  worker.stop();
  EXPECT_EQ(0, miscounted.load());
  EXPECT_EQ(queued.load(), ran.load());
  EXPECT_EQ(queued.load(), answered.load());
  EXPECT_EQ(kThreads * kRequests, queued.load() + refused.load());
  EXPECT_GT(queued.load(), 0);
  EXPECT_GT(refused.load(), 0);
  EXPECT_EQ(0u, worker.in_work());
}

}  // namespace
