#include "core/log_throttle.h"

#include "core/TimeUtils.h"
#include "core/mutex_lock.h"

namespace {

// Every throttle alive, for the housekeeping pass. Never destroyed: throttles of static
// storage leave it during exit, in any order.
struct registry {
  mutex lock;
  log_throttle* first GUARDED_BY(lock) = nullptr;
};

registry& throttles() {
  static registry* const all = new registry;
  return *all;
}

// The start of a line without what leads to its variable part ("size= ").
std::string label_of(const std::string& what) {
  const std::size_t end = what.find_last_not_of(" =:-,(");
  return end == std::string::npos ? what : what.substr(0, end + 1);
}

}  // namespace

log_throttle::log_throttle(std::string what)
    : m_what(std::move(what)), m_label(label_of(m_what)) {
  registry& all = throttles();
  mutex_lock hold(all.lock);
  m_next = all.first;
  if (m_next) m_next->m_prev = this;
  all.first = this;
}

log_throttle::~log_throttle() {
  registry& all = throttles();
  mutex_lock hold(all.lock);
  if (m_prev)
    m_prev->m_next = m_next;
  else
    all.first = m_next;
  if (m_next) m_next->m_prev = m_prev;
}

bool log_throttle::admit(int level, uint32_t now) {
  uint32_t opened = m_opened.load(std::memory_order_acquire);
  // Within the minute, or another thread is just opening the next one: counted.
  if ((opened != 0 && now - opened < kWindowMs) ||
      !m_opened.compare_exchange_strong(opened, stamp(now), std::memory_order_acq_rel)) {
    m_suppressed.fetch_add(1, std::memory_order_relaxed);
    return false;
  }
  // This line opens a new minute; a count left from the one before goes out first (when
  // no housekeeping pass came by since it ended).
  report(m_suppressed.exchange(0, std::memory_order_relaxed));
  m_level.store(level, std::memory_order_relaxed);
  return true;
}

void log_throttle::close_window(uint32_t now) {
  uint32_t opened = m_opened.load(std::memory_order_acquire);
  if (opened == 0 || now - opened < kWindowMs) return;
  // Another minute of counting begins; a line that finds it ended first takes it over.
  if (!m_opened.compare_exchange_strong(opened, stamp(now), std::memory_order_acq_rel)) return;
  const uint32_t more = m_suppressed.exchange(0, std::memory_order_relaxed);
  if (more != 0) {
    report(more);
    return;
  }
  // A quiet minute closes the window: the next line is written. One counted since the
  // exchange stays for the line that opens the next window to report.
  uint32_t mine = stamp(now);
  m_opened.compare_exchange_strong(mine, 0, std::memory_order_acq_rel);
}

void log_throttle::report(uint32_t more) const {
  const int level = m_level.load(std::memory_order_relaxed);
  if (more == 0 || !log_enabled(level)) return;
  LogWriter(level).stream() << m_label << " \xE2\x80\xA6 " << more << " more in the last minute"
                            << std::endl;
}

void log_throttle::close_windows() {
  const uint32_t now = Utils::TimeUtils::monotonicTickCount();
  registry& all = throttles();
  mutex_lock hold(all.lock);
  for (log_throttle* t = all.first; t; t = t->m_next) t->close_window(now);
}

void log_throttle::reset_all() {
  registry& all = throttles();
  mutex_lock hold(all.lock);
  for (log_throttle* t = all.first; t; t = t->m_next) {
    t->m_opened.store(0, std::memory_order_relaxed);
    t->m_suppressed.store(0, std::memory_order_relaxed);
  }
}
