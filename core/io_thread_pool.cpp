#include "core/io_thread_pool.h"

#include <ctime>
#include <string>

#include "core/LogWriter.h"
#include "core/TimeUtils.h"

// io_context::run returns on every thread once the service runs out of work, and the
// service must then be restarted before it runs again; restarting it while another thread
// is still inside run is undefined. So the threads count themselves in and out, and only
// the last one out restarts it. Stopping and restarting happen under one mutex, so a stop
// is never undone by a restart that was already on its way.
class io_thread_pool::runner {
 public:
  boost::asio::io_context service;

  // Counts the calling thread in; false once the pool is stopped.
  bool enter() {
    std::lock_guard<std::mutex> hold(m_mutex);
    if (m_stopped) return false;
    ++m_inside;
    return true;
  }

  // Counts the calling thread out of run; false once the pool is stopped.
  bool leave() {
    std::lock_guard<std::mutex> hold(m_mutex);
    --m_inside;
    if (m_stopped) return false;
    if (m_inside == 0) service.restart();
    return true;
  }

  void start() {
    std::lock_guard<std::mutex> hold(m_mutex);
    m_stopped = false;
    if (m_inside == 0) service.restart();
  }

  void stop() {
    std::lock_guard<std::mutex> hold(m_mutex);
    m_stopped = true;
    service.stop();
  }

 private:
  std::mutex m_mutex;
  bool m_stopped = true;
  int m_inside = 0;  // threads between enter and leave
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
  m_runner->stop();
  for (const auto& thread : m_threads) {
    if (thread->joinable()) thread->detach();
  }
}

boost::asio::io_context& io_thread_pool::get_service() { return m_runner->service; }

void io_thread_pool::run(std::function<void()> on_exit, int n) {
  std::lock_guard<std::mutex> hold(m_mutex);
  m_exit_callback = std::move(on_exit);
  m_runner->start();
  for (int i = 0; i < n; ++i) {
    m_threads.push_back(std::make_shared<std::thread>(&io_thread_pool::run_thread, m_runner,
                                                      m_exit_callback));
  }
}

void io_thread_pool::run(int n) { run(&io_thread_pool::thread_done, n); }

void io_thread_pool::stop(bool join) {
  m_runner->stop();
  if (!join) return;

  std::vector<std::shared_ptr<std::thread>> threads;
  {
    std::lock_guard<std::mutex> hold(m_mutex);
    threads.swap(m_threads);
  }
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

void io_thread_pool::run_thread(std::shared_ptr<runner> runner, std::function<void()> on_exit) {
  RK_LOG(2) << "io_thread_pool::run_thread() " << std::endl;
  RK_LOG(2) << "io_thread_pool::thread start " << ctime_now();
  on_thread_exit exit_hook(std::move(on_exit));

  // Whenever the service runs dry, pause and run it again until the pool is stopped.
  while (runner->enter()) {
    runner->service.run();
    if (!runner->leave()) break;
    Utils::TimeUtils::sleep(10);
  }
}

void io_thread_pool::thread_done() {
  RK_LOG(2) << "io_thread_pool::thread end " << ctime_now();
}
