#include "core/io_thread_pool.h"

#include <condition_variable>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/optional.hpp>

#include "core/LogWriter.h"
#include "core/TimeUtils.h"

namespace {

// The pool whose thread this is, so that a stop called from a handler knows it must not wait
// for a join that may be waiting for this very thread.
thread_local const void* t_pool_runner = nullptr;

}  // namespace

// While started, the service holds a work guard: a service that ran out of work would stop
// itself, and the threads re-entering it would then return at once until the last thread
// inside left and restarted it; one thread held in a long handler kept the others from
// every handler posted meanwhile. The service stops only when the pool does.
//
// io_context::run returns on every thread once the service is stopped, and the service must
// then be restarted before it runs again; restarting it while another thread is still
// inside run is undefined. So the threads count themselves in and out, and only the last one
// out restarts it.
//
// Every stop opens a new generation, and a thread re-enters the service only while it
// belongs to the current one: a run that follows a stop starts threads of its own and never
// keeps alive the threads that the stop is ending (and may be joining).
class io_thread_pool::runner : public std::enable_shared_from_this<runner> {
 public:
  boost::asio::io_context service;

  // Counts the calling thread in; false once its generation is told to end.
  bool enter(unsigned generation) {
    std::lock_guard<std::mutex> hold(m_mutex);
    if (!current(generation)) return false;
    ++m_inside;
    return true;
  }

  // Counts the calling thread out of run; false once its generation is told to end.
  bool leave(unsigned generation) {
    std::lock_guard<std::mutex> hold(m_mutex);
    --m_inside;
    if (m_inside == 0 && !m_stopped) service.restart();
    return current(generation);
  }

  void start(const std::function<void()>& on_exit, int n) {
    std::lock_guard<std::mutex> hold(m_mutex);
    if (m_stopped) {
      m_stopped = false;
      if (m_inside == 0) service.restart();
      m_work.emplace(service.get_executor());
    }
    for (int i = 0; i < n; ++i) {
      m_threads.push_back(
          std::make_shared<std::thread>(&io_thread_pool::run_thread, shared_from_this(),
                                        m_generation, on_exit));
    }
  }

  void stop(bool join) {
    std::unique_lock<std::mutex> hold(m_mutex);
    if (!m_stopped) {
      m_stopped = true;
      ++m_generation;
    }
    m_work.reset();
    service.stop();
    if (!join) return;

    std::vector<std::shared_ptr<std::thread>> ending;
    ending.swap(m_threads);
    ++m_joining;
    hold.unlock();
    join_all(ending);
    hold.lock();
    --m_joining;
    m_joined.notify_all();
    // Threads that another stop took are ended once that stop's join is done.
    if (t_pool_runner != this) m_joined.wait(hold, [&] { return m_joining == 0; });
  }

  // Leaves the threads to end on their own: the pool is going.
  void detach_all() {
    std::lock_guard<std::mutex> hold(m_mutex);
    for (const auto& thread : m_threads) {
      if (thread->joinable()) thread->detach();
    }
    m_threads.clear();
  }

 private:
  bool current(unsigned generation) const { return !m_stopped && generation == m_generation; }

  static void join_all(const std::vector<std::shared_ptr<std::thread>>& threads) {
    for (const auto& thread : threads) {
      // A handler that stops the pool cannot wait for its own thread; that thread ends
      // on its own once the handler returns.
      if (thread->get_id() == std::this_thread::get_id()) {
        thread->detach();
      } else if (thread->joinable()) {
        thread->join();
      }
    }
  }

  std::mutex m_mutex;
  std::condition_variable m_joined;  // a stop's join has ended
  boost::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>>
      m_work;  // held from start to stop
  bool m_stopped = true;
  unsigned m_generation = 0;  // threads of earlier generations are ending
  int m_inside = 0;           // threads between enter and leave
  int m_joining = 0;          // stops waiting for their threads
  std::vector<std::shared_ptr<std::thread>> m_threads;  // started and not yet taken by a stop
};

namespace {

// The current local time as ctime writes it, newline included.
std::string ctime_now() {
  const std::time_t now = std::time(nullptr);
  char text[64];
  return ::ctime_r(&now, text) ? text : "\n";
}

// Runs a thread's exit callback when its body is left.
class on_thread_exit {
 public:
  explicit on_thread_exit(std::function<void()> fn) : m_fn(std::move(fn)) {}
  ~on_thread_exit() {
    if (m_fn) m_fn();
  }
  on_thread_exit(const on_thread_exit&) = delete;
  on_thread_exit& operator=(const on_thread_exit&) = delete;

 private:
  std::function<void()> m_fn;
};

}  // namespace

std::shared_ptr<io_thread_pool> io_thread_pool::instance() {
  static const std::shared_ptr<io_thread_pool> pool = std::make_shared<io_thread_pool>();
  return pool;
}

io_thread_pool::io_thread_pool() : m_runner(std::make_shared<runner>()) {}

// Threads still running keep the service alive through their share of the runner, so it is
// destroyed (with any handlers still queued, unrun) when the last of them has left it.
io_thread_pool::~io_thread_pool() {
  m_runner->stop(false);
  m_runner->detach_all();
}

boost::asio::io_context& io_thread_pool::get_service() { return m_runner->service; }

void io_thread_pool::run(std::function<void()> on_exit, int n) {
  m_runner->start(on_exit, n);
}

void io_thread_pool::run(int n) { run(&io_thread_pool::thread_done, n); }

void io_thread_pool::stop(bool join) { m_runner->stop(join); }

void io_thread_pool::run_thread(std::shared_ptr<runner> runner, unsigned generation,
                                std::function<void()> on_exit) {
  t_pool_runner = runner.get();
  RK_LOG(2) << "io_thread_pool::run_thread() " << std::endl;
  RK_LOG(2) << "io_thread_pool::thread start " << ctime_now();
  on_thread_exit exit_hook(std::move(on_exit));

  // Whenever run returns (the service was stopped and not yet restarted), pause and run it
  // again until the pool is stopped.
  while (runner->enter(generation)) {
    runner->service.run();
    if (!runner->leave(generation)) break;
    Utils::TimeUtils::sleep(10);
  }
}

void io_thread_pool::thread_done() {
  RK_LOG(2) << "io_thread_pool::thread end " << ctime_now();
}
