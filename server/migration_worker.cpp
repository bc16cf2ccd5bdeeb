/*
 * Feeds jobs to an io_context that a single thread runs. post takes a slot under the lock and
 * moves it into the queued handler, so the slot lives exactly as long as the handler unless run
 * frees it first. When a job throws, run skips its own release and the handler's destruction gives
 * the slot back.
 */
#include "server/migration_worker.h"

#include <exception>
#include <utility>

#include <boost/asio/post.hpp>

#include "core/LogWriter.h"
#include "core/log_throttle.h"
#include "core/mutex_lock.h"

migration_worker::migration_worker(std::size_t max_jobs)
    : m_slots(max_jobs),
      m_work(boost::asio::make_work_guard(m_io)),
      m_thread([this] { m_io.run(); }) {}

migration_worker::~migration_worker() { stop(); }

migration_worker::admission migration_worker::post(const void* session, job work) {
  mutex_lock lock(m_mutex);
  if (m_stopped) return admission::stopped;
  switch (m_slots.take(session)) {
    case migration_slots::verdict::session_busy:
      return admission::session_busy;
    case migration_slots::verdict::full:
      return admission::full;
    case migration_slots::verdict::taken:
      break;
  }
  // Asio's post never runs the handler inside the call, so a job cannot meet the lock still held
  // here.
  boost::asio::post(m_io, [work = std::move(work), slot = held_slot(this, session)]() mutable {
    run(work, slot);
  });
  return admission::queued;
}

void migration_worker::stop() {
  {
    // Let go before the join: the jobs still queued need this lock to free their slots, and
    // joining under it would deadlock.
    mutex_lock lock(m_mutex);
    m_stopped = true;
  }
  // Without the guard, run() returns as soon as the queue is empty.
  m_work.reset();
  if (m_thread.joinable()) m_thread.join();
}

std::size_t migration_worker::in_work() const {
  mutex_lock lock(m_mutex);
  return m_slots.in_work();
}

void migration_worker::release(const void* session) {
  mutex_lock lock(m_mutex);
  m_slots.release(session);
}

void migration_worker::held_slot::release() {
  // Null after a release or a move. A second release could otherwise free the slot that the
  // session's next job has taken meanwhile.
  if (!m_worker) return;
  m_worker->release(m_session);
  m_worker = nullptr;
}

void migration_worker::run(const job& work, held_slot& slot) {
  // An exception that left the job would end the worker's thread, and the process with it.
  try {
    const answer then = work();
    slot.release();
    if (then) then();
  } catch (const std::exception& e) {
    RK_LOG_LIMITED(4, "migration_worker - a migration failed: ") << e.what() << std::endl;
  } catch (...) {
    RK_LOG_LIMITED(4, "migration_worker - a migration failed") << std::endl;
  }
}
