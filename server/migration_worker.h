#ifndef RELAYKEEPER_SERVER_MIGRATION_WORKER_H
#define RELAYKEEPER_SERVER_MIGRATION_WORKER_H

#include <cstddef>
#include <functional>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "core/mutex.h"
#include "core/thread_annotations.h"
#include "server/migration_slots.h"

// Runs the server's work for migration requests, one at a time, on a thread of its own.
// That work opens the new file, which loads its index (a large index, or a disk that spun
// down, takes seconds), and waits for the client's pump thread to place the migration; on
// an I/O pool thread it held that thread the whole time, and two migrations at once held
// both threads of a pool of two, so no datagram of any session was read.
//
// It takes one job of a session at a time and at most kMaxJobs in all (migration_slots):
// a job holds its slot from post until it has ended in any way (done, thrown, or dropped
// unrun with the queue), and frees it before its answer runs, so that the request the
// answer prompts finds the slot free.
//
// Owner: the server object. Threads: post from any thread; the jobs run on the worker's
// thread; stop and the destructor on the owner's thread, never from a job. Lock: m_mutex
// (the slots and the stopped flag), a leaf; post holds it while it queues, so that every
// job taken before stop runs. The Asio service queues the jobs.
class migration_worker {
 public:
  // Each job loads an index (a few ms from the cache, seconds from a cold disk), and a
  // receiver repeats its request for about 3 s before it gives up: a long queue answers
  // requests nobody waits for any more. One job a session already bounds the queue by the
  // sessions (up to 1024); 64 keeps a crowd of sessions, real or forged, from queueing
  // minutes of loads ahead of everyone's next request, and their memory.
  static constexpr std::size_t kMaxJobs = 64;

  // What a job leaves to do once its slot is free again: the answer to its request.
  using answer = std::function<void()>;
  using job = std::function<answer()>;
  enum class admission { queued, session_busy, full, stopped };

  explicit migration_worker(std::size_t max_jobs = kMaxJobs);
  ~migration_worker();

  migration_worker(const migration_worker&) = delete;
  migration_worker& operator=(const migration_worker&) = delete;

  // Queues `work` for `session` (see migration_slots), unless the session has a job in work,
  // kMaxJobs are, or the worker has stopped; a job not queued never runs.
  admission post(const void* session, job work) EXCLUDES(m_mutex);
  // Runs the jobs queued and ends the thread; once only, the later calls return at once.
  void stop() EXCLUDES(m_mutex);
  // Jobs queued or running.
  std::size_t in_work() const EXCLUDES(m_mutex);

 private:
  // A job's slot, from post until it is released or destroyed. Move-only.
  class held_slot {
   public:
    held_slot(migration_worker* worker, const void* session)
        : m_worker(worker), m_session(session) {}
    held_slot(held_slot&& other) noexcept : m_worker(other.m_worker), m_session(other.m_session) {
      other.m_worker = nullptr;
    }
    held_slot& operator=(held_slot&&) = delete;
    ~held_slot() { release(); }

    void release();

   private:
    migration_worker* m_worker;
    const void* m_session;
  };

  void release(const void* session) EXCLUDES(m_mutex);
  // Runs `work`, frees the slot, runs its answer; a job that throws is logged and ends.
  static void run(const job& work, held_slot& slot);

  // Before the Asio service: a job dropped unrun with it frees its slot here.
  mutable mutex m_mutex;
  migration_slots m_slots GUARDED_BY(m_mutex);
  bool m_stopped GUARDED_BY(m_mutex) = false;
  boost::asio::io_context m_io;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> m_work;
  std::thread m_thread;
};

#endif
