/*
 * Shares clients out over a set of pump threads and hands each client's commands to the thread
 * that serves it. m_clients leads from a sink to its link; a command looks the link up under
 * m_mutex and posts a closure, so playback is changed on the link's thread and not on the
 * caller's. Such calls return once the command is queued, except migrate_sink, which waits for its
 * verdict. start must come before add, and stop ends the threads together with their clients.
 */
#include "vod/vod_distributor.h"

#include <future>

#include "core/LogWriter.h"
#include "core/mutex_lock.h"
#include "session/data_sink.h"
#include "vod/file_vod_source.h"
#include "vod/vod_distributor_internal.h"
#include "vod/vod_distributor_thread.h"

vod_distributor::vod_distributor(vod_distributor_handler* handler, std::shared_ptr<Ticks> ticks,
                                 boost::asio::io_context& io_service)
    : m_handler(handler), m_ticks(std::move(ticks)), m_io_service(io_service) {}

vod_distributor::~vod_distributor() { stop(); }

bool vod_distributor::start(int n) {
  stop();  // threads of an earlier start end, and their clients with them
  mutex_lock hold(m_mutex);
  // With n zero or less no thread is made and add refuses every client. Holding m_mutex across the
  // loop keeps add from choosing a thread that has not been started.
  for (int i = 0; i < n; ++i) {
    m_threads.push_back(std::make_shared<vod_distributor_thread>());
    m_threads.back()->start();
  }
  return true;
}

bool vod_distributor::stop() {
  std::vector<std::shared_ptr<vod_distributor_thread>> threads;
  {
    mutex_lock hold(m_mutex);
    // Once the lock is released no call can find these threads or their links, and a second stop
    // finds nothing left to end.
    threads.swap(m_threads);
    m_clients.clear();  // the links go with their threads
  }
  end_threads(std::move(threads));
  return true;
}

// Outside m_mutex: a pump thread may need it (a cut-over) before it sees its stop flag.
void vod_distributor::end_threads(std::vector<std::shared_ptr<vod_distributor_thread>> threads) {
  for (const auto& thread : threads) thread->end();
}

bool vod_distributor::add(std::shared_ptr<data_sink> sink,
                          std::shared_ptr<file_vod_source> source) {
  if (!sink || !source) return false;
  mutex_lock hold(m_mutex);
  // A sink has one link at most, since the commands find their link by the sink alone.
  if (m_clients.count(sink.get()) != 0) {
    RK_LOG(3) << "vod_distributor::add - sink already exists; id=" << sink->get_id() << std::endl;
    return false;
  }
  if (m_threads.empty()) {
    RK_LOG(4) << "vod_distributor::add - no threads; id=" << sink->get_id() << std::endl;
    return false;
  }
  std::shared_ptr<vod_distributor_thread> chosen = m_threads.front();
  // The thread with the fewest clients wins, the earliest of equals: loads of 3, 1 and 1 choose
  // the second.
  for (const auto& thread : m_threads) {
    if (thread->count() < chosen->count()) chosen = thread;
  }
  // The map only points at the link; its thread deletes it, after remove or when the thread ends.
  // That is why both are given it in the same hold of m_mutex.
  auto* link = new vod_distributor_internal(this, std::move(source), sink, chosen);
  m_clients[sink.get()] = link;
  chosen->add(link);
  return true;
}

bool vod_distributor::remove(std::shared_ptr<data_sink> sink) {
  mutex_lock hold(m_mutex);
  vod_distributor_internal* link =
      find(sink, "vod_distributor::remove(sink) - no such sink; id=");
  if (!link) return false;
  // Queued under m_mutex, so after every command of the link: none reaches it once deleted.
  link->thread()->remove_and_delete(link);
  // In the same hold of the lock, so no later call can find the link and queue a command behind
  // its deletion. The sink may be added again at once and gets a new link.
  m_clients.erase(sink.get());
  return true;
}

vod_distributor::vod_distributor_internal* vod_distributor::find(
    const std::shared_ptr<data_sink>& sink, const char* warning) {
  // The link returned is good only while m_mutex is held, or inside a command queued during that
  // hold; after the lock is released a remove may have it deleted. A null sink gives null without
  // a log line.
  m_mutex.assert_held();
  if (!sink) return nullptr;
  const auto at = m_clients.find(sink.get());
  if (at == m_clients.end()) {
    RK_LOG(3) << warning << sink->get_id() << std::endl;
    return nullptr;
  }
  return at->second;
}

bool vod_distributor::seek(std::shared_ptr<data_sink> sink, float percent) {
  mutex_lock hold(m_mutex);
  vod_distributor_internal* link = find(sink, "vod_distributor::seek - no such sink; id=");
  if (!link) return false;
  // The bare pointer is valid when this runs, because a removal queues behind it. True tells the
  // caller that the seek is queued, not that it has been carried out.
  link->post([link, percent] { link->seek(percent); });
  return true;
}

bool vod_distributor::seek_by_bytes(std::shared_ptr<data_sink> sink, long long position) {
  mutex_lock hold(m_mutex);
  vod_distributor_internal* link =
      find(sink, "vod_distributor::seek_by_bytes - no such sink; id=");
  if (!link) return false;
  link->post([link, position] { link->seek_by_bytes(position); });
  return true;
}

bool vod_distributor::pause(std::shared_ptr<data_sink> sink) {
  mutex_lock hold(m_mutex);
  vod_distributor_internal* link = find(sink, "vod_distributor::pause - no such sink; id=");
  if (!link) return false;
  // The source is asked for when the command runs, not when it is queued, so after a cut-over in
  // between the pause reaches the new file.
  link->post([link] { link->current_source()->pause(); });
  return true;
}

bool vod_distributor::resume(std::shared_ptr<data_sink> sink) {
  mutex_lock hold(m_mutex);
  vod_distributor_internal* link = find(sink, "vod_distributor::resume - no such sink; id=");
  if (!link) return false;
  link->post([link] { link->current_source()->resume(); });
  return true;
}

bool vod_distributor::set_rate(std::shared_ptr<data_sink> sink, float rate, int) {
  mutex_lock hold(m_mutex);
  vod_distributor_internal* link = find(sink, "vod_distributor::set_rate - no such sink; id=");
  if (!link) return false;
  if (link->note_rate(rate)) {
    RK_LOG(1) << "vod_distributor::set_rate - id=" << sink->get_id() << "\trate=" << rate
              << std::endl;
  }
  // A renewal of a rate the client's source already has changes nothing, and queued it would
  // wake the pump thread every second for every client, paused ones too. A migration's new
  // file takes the rate of the file it replaces at the cut-over.
  if (link->rate_to_queue()) {
    link->post([link, rate] { link->current_source()->set_playrate(rate); });
  }
  return true;
}

void vod_distributor::set_flow_control_flag(std::shared_ptr<data_sink> sink, int flag) {
  mutex_lock hold(m_mutex);
  vod_distributor_internal* link =
      find(sink, "vod_distributor::set_flowcontrol - no such sink; id=");
  if (!link) return;
  RK_LOG(1) << "vod_distributor::set_flowcontrol - id=" << sink->get_id() << "\tflow=" << flag
            << std::endl;
  link->post([link, flag] { link->set_flow_control_flag(flag); });
}

void vod_distributor::set_max_bitrate(std::shared_ptr<data_sink> sink,
                                      std::shared_ptr<file_vod_source> source, int bit_rate) {
  mutex_lock hold(m_mutex);
  vod_distributor_internal* link =
      find(sink, "vod_distributor::set_max_bitrate() - no such sink; id=");
  if (!link) return;
  // The closure holds its own reference to the source, which therefore outlives the caller's until
  // the command has run.
  link->post([link, source, bit_rate] { link->set_max_bitrate(source, bit_rate); });
}

vod_distributor::migration_result vod_distributor::migrate_sink(
    std::shared_ptr<data_sink> sink, std::shared_ptr<file_vod_source> target, uint32_t sequence,
    bool cut_at_new_position) {
  auto verdict = std::make_shared<std::promise<migration_result>>();
  std::future<migration_result> answer = verdict->get_future();
  {
    // Held only to find the link and queue the command, and released before the wait: the pump
    // thread may need m_mutex for the cut-over itself. For the same reason of waiting, the
    // client's own pump thread must not call this, as it would wait for a command only it can run.
    mutex_lock hold(m_mutex);
    vod_distributor_internal* link =
        find(sink, "vod_distributor::migrate_sink() - no such sink; id=");
    if (!link) return migration_result::not_a_client;
    link->post([link, target, sequence, cut_at_new_position, verdict] {
      verdict->set_value(link->migrate_at(target, sequence, cut_at_new_position));
    });
  }
  try {
    return answer.get();
  } catch (const std::future_error&) {
    return migration_result::not_a_client;  // the thread ended with the command unrun
  }
}

std::shared_ptr<file_vod_source> vod_distributor::playing_source(
    const std::shared_ptr<data_sink>& sink) const {
  mutex_lock hold(m_mutex);
  // Looked up directly rather than through find, so a sink that is not a client is an ordinary
  // null answer without a warning. The shared pointer keeps the source alive for the caller after
  // the lock is released, even if a migration replaces it.
  const auto at = m_clients.find(sink.get());
  return at == m_clients.end() ? nullptr : at->second->current_source();
}

std::vector<int> vod_distributor::thread_loads() const {
  mutex_lock hold(m_mutex);
  std::vector<int> loads;
  // One figure for each thread, in the order they were started; the list is empty before start and
  // after stop.
  for (const auto& thread : m_threads) loads.push_back(thread->count());
  return loads;
}
