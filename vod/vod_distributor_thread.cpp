#include "vod/vod_distributor_thread.h"

#include <algorithm>
#include <chrono>

#include "core/LogWriter.h"
#include "core/mutex_lock.h"
#include "session/data_sink.h"
#include "vod/file_vod_source.h"
#include "vod/pump_rest.h"
#include "vod/vod_distributor_internal.h"

namespace {
constexpr int max_busy_passes = 51;
}

vod_distributor::vod_distributor_thread::~vod_distributor_thread() { end(); }

void vod_distributor::vod_distributor_thread::start() {
  m_thread = std::thread(&vod_distributor_thread::thread, this);
}

void vod_distributor::vod_distributor_thread::end() {
  {
    mutex_lock hold(m_mutex);
    m_stop = true;
  }
  m_wake.notify_all();
  if (m_thread.joinable()) m_thread.join();
  // The commands left unrun go out of the lock: what they hold (a source, the promise of a
  // migration's verdict) is let go with none held.
  std::vector<command> unrun;
  std::set<vod_distributor_internal*> owned;
  {
    mutex_lock hold(m_mutex);
    unrun.swap(m_commands);
    owned.swap(m_owned);
  }
  unrun.clear();
  // The loop has ended (joined above): its list is this caller's now.
  m_pump.detach();
  m_clients.clear();
  m_count = 0;
  for (vod_distributor_internal* link : owned) delete link;
}

// The count moves as the command is queued, and only here: a count the pump thread set from
// its list's length would drop an add queued behind a remove it was running.
void vod_distributor::vod_distributor_thread::add(vod_distributor_internal* link) {
  ++m_count;
  {
    mutex_lock hold(m_mutex);
    m_owned.insert(link);
  }
  add_func([this, link] { add_internal(link); });
}

void vod_distributor::vod_distributor_thread::remove_and_delete(vod_distributor_internal* link) {
  --m_count;
  add_func([this, link] { remove_internal(link); });
}

void vod_distributor::vod_distributor_thread::add_func(command c) {
  {
    mutex_lock hold(m_mutex);
    m_commands.push_back(std::move(c));
  }
  m_wake.notify_one();
}

void vod_distributor::vod_distributor_thread::add_internal(vod_distributor_internal* link) {
  m_pump.assert_on_thread();
  m_clients.push_back(link);
  // The sink asks the link for lost packets from now on; done here, with no distributor
  // lock held, since the sink takes its own lock for it.
  link->attach_sink();
  // A retransmission request wakes the thread, which may be asleep until a source's time.
  link->sink()->set_wake([thread = std::weak_ptr<vod_distributor_thread>(link->thread())] {
    if (const auto t = thread.lock()) t->wake();
  });
}

void vod_distributor::vod_distributor_thread::remove_internal(vod_distributor_internal* link) {
  if (!link) return;
  m_pump.assert_on_thread();
  const auto at = std::find(m_clients.begin(), m_clients.end(), link);
  if (at == m_clients.end()) {
    RK_LOG(3) << "vod_distributor::vod_distributor_thread::remove_internal - "
              << link->current_source()->get_stream_id() << " not found" << std::endl;
  } else {
    m_clients.erase(at);
    {
      mutex_lock hold(m_mutex);
      m_owned.erase(link);
    }
    delete link;
  }
}

void vod_distributor::vod_distributor_thread::wake() {
  {
    mutex_lock hold(m_mutex);
    m_woken = true;
  }
  m_wake.notify_one();
}

void vod_distributor::vod_distributor_thread::rest(int64_t ms) {
  mutex_lock hold(m_mutex);
  // On the monotonic clock: a wall clock set back must not hold the thread asleep.
  const timespec deadline =
      condition::deadline_after(std::chrono::milliseconds(std::max<int64_t>(ms, 0)));
  while (!m_stop && m_commands.empty() && !m_woken) {
    if (ms < 0) {
      m_wake.wait(m_mutex);
    } else if (!m_wake.wait_until(m_mutex, deadline)) {
      break;
    }
  }
  m_woken = false;
}

int64_t vod_distributor::vod_distributor_thread::rest_ms() const {
  m_pump.assert_on_thread();
  pump_rest rest;
  for (vod_distributor_internal* link : m_clients) {
    // Woken by its sink when its receiver is heard; until then its source's time is no
    // reason to pass.
    if (link->sink()->waits_for_receiver()) continue;
    rest.add(link->current_source()->idle_ms(),
             [link] { return link->sink()->pending_send_ms(); });
  }
  return rest.ms();
}

void vod_distributor::vod_distributor_thread::thread() {
  RK_LOG(2) << "vod_distributor::vod_distributor_thread::thread()" << std::endl;
  int busy_passes = 0;
  std::vector<command> commands;
  while (!m_stop) {
    {
      mutex_lock hold(m_mutex);
      commands.swap(m_commands);
    }
    for (command& c : commands) c();
    commands.clear();
    ++m_passes;

    int64_t produced = 0;
    m_pump.assert_on_thread();
    for (auto link = m_clients.rbegin(); link != m_clients.rend() && !m_stop; ++link) {
      const std::shared_ptr<file_vod_source> source = (*link)->current_source();
      data_sink& sink = *(*link)->sink();
      sink.begin_batch(m_batch);
      produced += source->work(m_read_scratch);
      sink.end_batch();
      source->batch_left();
    }
    if (produced == 0) {
      busy_passes = 0;
      rest(rest_ms());
    } else if (++busy_passes >= max_busy_passes) {
      busy_passes = 0;
      rest(1);
    }
  }
}
