#ifndef RELAYKEEPER_CORE_IO_THREAD_POOL_H
#define RELAYKEEPER_CORE_IO_THREAD_POOL_H

#include <functional>
#include <memory>

#include <boost/asio/io_context.hpp>

// Runs the one shared I/O service of the server on a set of threads. Every UDP socket and
// session timer lives on this service, so their handlers run on the pool's threads.
//
// Owned through instance() for the life of the process (tests make their own). run and stop
// may be called from any thread, a pool thread included, also at the same time: starting and
// stopping are one state machine under one lock, which the pool threads take too when they
// leave and re-enter the service. No other lock is taken under it.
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
  // Stops the service, so every thread started before it ends once its current handler
  // returns; a run after it starts new threads and never revives those. With join, waits
  // until every such thread has ended, its exit callback included, and forgets them; threads
  // that a run starts meanwhile are not waited for. Called from outside the pool, it waits
  // for all of them, also for a thread whose handler stopped the pool itself and still runs.
  // Called from a handler, it cannot wait for its own thread, which ends once the handler
  // returns, nor for pool threads that are themselves waiting in a stop(true); it waits for
  // all the others.
  //
  // stop(false) followed by run(n) does not hand the new threads the service at once: the
  // one service, stopped, can be restarted only once every thread of the earlier runs has
  // left it, so a long handler still running on an old thread holds back every handler
  // posted meanwhile until it returns. The server runs the pool once and ends it with
  // stop(true).
  void stop(bool join);

 private:
  // The service, the threads and the state of the pool; the threads share it with the pool,
  // so the service outlives every thread that runs it.
  class runner;

  static void run_thread(std::shared_ptr<runner> runner, unsigned generation,
                         std::function<void()> on_exit);
  static void thread_done();

  const std::shared_ptr<runner> m_runner;
};

#endif
