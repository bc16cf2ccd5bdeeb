#ifndef RELAYKEEPER_CORE_IO_THREAD_POOL_H
#define RELAYKEEPER_CORE_IO_THREAD_POOL_H

#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>

// Runs the one shared I/O service of the server on a set of threads. Every UDP socket and
// session timer lives on this service, so their handlers run on the pool's threads.
class io_thread_pool {
 public:
  static std::shared_ptr<io_thread_pool> instance();

  io_thread_pool();
  virtual ~io_thread_pool();

  // The shared service. It is made with the pool and lives until the pool and every
  // thread that runs it are gone.
  boost::asio::io_context& get_service();

  // Starts n threads (none when n < 1); each runs `on_exit` when it ends.
  void run(std::function<void()> on_exit, int n);
  void run(int n);
  // Stops the service, so each thread ends once its current handler returns; with join,
  // waits for every thread and forgets them. Any thread may call it.
  void stop(bool join);

 private:
  // The service and the bookkeeping of the threads inside it; the threads share it with
  // the pool, so the service outlives every thread that runs it.
  class runner;

  static void run_thread(std::shared_ptr<runner> runner, std::function<void()> on_exit);
  static void thread_done();

  const std::shared_ptr<runner> m_runner;
  std::function<void()> m_exit_callback;
  std::vector<std::shared_ptr<std::thread>> m_threads;
  std::mutex m_mutex;  // m_exit_callback and m_threads
};

#endif
