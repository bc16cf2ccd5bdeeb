#include "core/io_thread_pool.h"

#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/optional.hpp>

#include "core/LogWriter.h"
#include "core/TimeUtils.h"
#include "core/condition.h"
#include "core/mutex_lock.h"

namespace {

// The pool whose thread this is, and the thread's generation, so that a stop called from a
// handler knows it cannot wait for its own thread.
thread_local const void* t_pool_runner = nullptr;
thread_local unsigned t_pool_generation = 0;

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
//
// Each generation counts its threads until their bodies, exit callbacks included, are done.
// A stop(true) waits for the counts of the generations it ends, not for thread handles: a
// handler that stops the pool cannot join its own thread, so that thread is detached, and a
// later stop(true) from outside still waits for it through the count.
class io_thread_pool::runner : public std::enable_shared_from_this<runner> {
 public:
  boost::asio::io_context service;

  // Counts the calling thread in; false once its generation is told to end.
  bool enter(unsigned generation) {
    mutex_lock hold(m_mutex);
    if (!current(generation)) return false;
    ++m_inside;
    return true;
  }

  // Counts the calling thread out of run; false once its generation is told to end.
  bool leave(unsigned generation) {
    mutex_lock hold(m_mutex);
    --m_inside;
    if (m_inside == 0 && !m_stopped) service.restart();
    return current(generation);
  }

  void start(const std::function<void()>& on_exit, int n) {
    mutex_lock hold(m_mutex);
    if (m_stopped) {
      m_stopped = false;
      if (m_inside == 0) service.restart();
      m_work.emplace(service.get_executor());
    }
    if (n > 0) m_threads.reserve(m_threads.size() + static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
      m_threads.push_back(std::make_shared<std::thread>(
          &io_thread_pool::run_thread, shared_from_this(), m_generation, on_exit));
      ++m_running[m_generation];
    }
  }

  // The calling pool thread of `generation` has run its last line of the pool's.
  void ended(unsigned generation) {
    mutex_lock hold(m_mutex);
    if (--m_running[generation] == 0) m_running.erase(generation);
    m_changed.notify_all();
  }

  void stop(bool join) {
    mutex_lock hold(m_mutex);
    if (!m_stopped) {
      m_stopped = true;
      ++m_generation;
    }
    m_work.reset();
    service.stop();
    if (!join) return;

    // Every thread of an earlier generation is ending now; those are the ones to wait for.
    const unsigned ending = m_generation;
    const bool own_thread = t_pool_runner == this;
    if (own_thread) ++m_waiting[t_pool_generation];
    std::vector<std::shared_ptr<std::thread>> taken;
    taken.swap(m_threads);
    hold.unlock();
    join_all(taken);
    hold.lock();
    while (unfinished(ending, own_thread) != 0) m_changed.wait(m_mutex);
    if (own_thread && --m_waiting[t_pool_generation] == 0) m_waiting.erase(t_pool_generation);
  }

  // Leaves the threads to end on their own: the pool is going.
  void detach_all() {
    mutex_lock hold(m_mutex);
    for (const auto& thread : m_threads) {
      if (thread->joinable()) thread->detach();
    }
    m_threads.clear();
  }

 private:
  bool current(unsigned generation) const REQUIRES(m_mutex) {
    return !m_stopped && generation == m_generation;
  }

  // Threads of the generations before `ending` that have not ended. For a pool thread, the
  // threads that wait in a stop themselves (itself among them) do not count: they end only
  // once their handlers return, so two handlers that stop the pool at once would otherwise
  // wait for each other.
  int unfinished(unsigned ending, bool own_thread) const REQUIRES(m_mutex) {
    int count = 0;
    for (auto it = m_running.begin(); it != m_running.end() && it->first < ending; ++it)
      count += it->second;
    if (own_thread) {
      for (auto it = m_waiting.begin(); it != m_waiting.end() && it->first < ending; ++it)
        count -= it->second;
    }
    return count;
  }

  static void join_all(const std::vector<std::shared_ptr<std::thread>>& threads) {
    for (const auto& thread : threads) {
      // A handler that stops the pool cannot join its own thread; that thread ends on its
      // own once the handler returns, and its generation's count says when.
      if (thread->get_id() == std::this_thread::get_id()) {
        thread->detach();
      } else if (thread->joinable()) {
        thread->join();
      }
    }
  }

  mutex m_mutex;
  condition m_changed;  // a thread has ended
  boost::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> m_work
      GUARDED_BY(m_mutex);  // held from start to stop
  bool m_stopped GUARDED_BY(m_mutex) = true;
  // Threads of earlier generations are ending.
  unsigned m_generation GUARDED_BY(m_mutex) = 0;
  int m_inside GUARDED_BY(m_mutex) = 0;  // threads between enter and leave
  // Threads not yet ended, and pool threads waiting in a stop, by their generation.
  std::map<unsigned, int> m_running GUARDED_BY(m_mutex);
  std::map<unsigned, int> m_waiting GUARDED_BY(m_mutex);
  // Started and not yet taken by a stop.
  std::vector<std::shared_ptr<std::thread>> m_threads GUARDED_BY(m_mutex);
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

void io_thread_pool::run(std::function<void()> on_exit, int n) { m_runner->start(on_exit, n); }

void io_thread_pool::run(int n) { run(&io_thread_pool::thread_done, n); }

void io_thread_pool::stop(bool join) { m_runner->stop(join); }

void io_thread_pool::run_thread(std::shared_ptr<runner> runner, unsigned generation,
                                std::function<void()> on_exit) {
  t_pool_runner = runner.get();
  t_pool_generation = generation;
  {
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
  runner->ended(generation);
}

void io_thread_pool::thread_done() { RK_LOG(2) << "io_thread_pool::thread end " << ctime_now(); }
