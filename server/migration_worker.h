#ifndef RELAYKEEPER_SERVER_MIGRATION_WORKER_H
#define RELAYKEEPER_SERVER_MIGRATION_WORKER_H

#include <functional>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

// Runs the server's work for migration requests, one at a time, on a thread of its own.
// That work opens the new file, which loads its index (a large index, or a disk that spun
// down, takes seconds), and waits for the client's pump thread to place the migration; on
// an I/O pool thread it held that thread the whole time, and two migrations at once held
// both threads of a pool of two, so no datagram of any session was read.
//
// Owner: the server object. Threads: post from any thread; the jobs run on the worker's
// thread; stop and the destructor on the owner's thread, never from a job. No lock of its
// own: the Asio service queues the jobs.
class migration_worker {
 public:
  migration_worker();
  ~migration_worker();

  migration_worker(const migration_worker&) = delete;
  migration_worker& operator=(const migration_worker&) = delete;

  // Queues `job`; a job posted after stop does not run.
  void post(std::function<void()> job);
  // Runs the jobs queued and ends the thread; once only, the later calls return at once.
  void stop();

 private:
  boost::asio::io_context m_io;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> m_work;
  std::thread m_thread;
};

#endif
