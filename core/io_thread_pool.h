#ifndef RELAYKEEPER_CORE_IO_THREAD_POOL_H
#define RELAYKEEPER_CORE_IO_THREAD_POOL_H

#include <atomic>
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

  // The shared service, created on first use.
  boost::asio::io_context& get_service();

  // Starts n threads (none when n < 1); each runs `on_exit` when it ends.
  void run(std::function<void()> on_exit, int n);
  void run(int n);
  // Stops the service; with join, waits for every thread and forgets them.
  void stop(bool join);

 private:
  void run_thread();
  void thread_done();

  std::function<void()> m_exit_callback;
  std::vector<std::shared_ptr<std::thread>> m_threads;
  std::unique_ptr<boost::asio::io_context> m_service;
  std::atomic<bool> m_stopped{true};
  std::mutex m_mutex;
};

#endif
