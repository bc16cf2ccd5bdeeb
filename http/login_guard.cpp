#include "http/login_guard.h"

#include <algorithm>

#include "core/TimeUtils.h"

namespace {

constexpr uint32_t kMinuteMs = 60000;

// Ticks wrap about every 49.7 days: times are compared by their difference.
int32_t since(uint32_t now, uint32_t then) { return static_cast<int32_t>(now - then); }
uint32_t later(uint32_t a, uint32_t b) { return since(a, b) >= 0 ? a : b; }
uint32_t ms(std::chrono::milliseconds d) { return static_cast<uint32_t>(d.count()); }

}  // namespace

login_guard::login_guard(const login_limits& limits)
    : m_limits(limits), m_tat(Utils::TimeUtils::getTickCount()) {}

login_guard::turn login_guard::admit(const boost::asio::ip::address& peer) {
  const uint32_t now = Utils::TimeUtils::getTickCount();
  expire(now);
  record* r = find(peer);
  if (!r || r->failures == 0) return turn{};

  const bool spaced = r->failures >= m_limits.free_failures;
  uint32_t at = later(now, m_tat - burst_span());
  if (spaced) at = later(at, r->next_check);
  const std::chrono::milliseconds wait(since(at, now));
  if (wait > m_limits.longest_wait) return turn{true, wait};

  if (spaced) {
    // Counted as the failure it most likely is: turns given at once to many connections
    // are spaced as if each had failed already, not all by the spacing of the last failure.
    ++r->pending;
    r->next_check = at + spacing(r->failures + r->pending);
  }
  m_tat = later(m_tat, now) + every();
  return turn{false, wait};
}

void login_guard::failed(const boost::asio::ip::address& peer) {
  const uint32_t now = Utils::TimeUtils::getTickCount();
  expire(now);
  record& r = record_of(peer);
  if (r.failures == 0) r.next_check = now;
  ++r.failures;
  if (r.pending > 0) --r.pending;
  r.last_failure = now;
  if (r.failures >= m_limits.free_failures) {
    r.next_check = later(r.next_check, now + spacing(r.failures + r.pending));
  }
  if (r.minute_failures == 0 || since(now, r.minute_start) >= static_cast<int32_t>(kMinuteMs)) {
    r.minute_start = now;
    r.minute_failures = 0;
  }
  ++r.minute_failures;
  if (r.minute_failures >= m_limits.free_failures) report(peer, r);
}

void login_guard::expire(uint32_t now) {
  const auto forgotten = [this, now](const record& r) {
    return r.failures != 0 &&
           since(now, r.last_failure) >= static_cast<int32_t>(ms(m_limits.forget_after));
  };
  while (!m_by_age.empty() && forgotten(m_by_age.front().second)) {
    m_index.erase(m_by_age.front().first);
    m_by_age.pop_front();
  }
  if (forgotten(m_overflow)) m_overflow = record();
  // Never legitimately further ahead than the longest wait, a burst and one check: a reading
  // from before weeks of quiet would otherwise look like the future once the tick wrapped.
  const uint32_t furthest = ms(m_limits.longest_wait) + burst_span() + every();
  if (since(m_tat, now) > static_cast<int32_t>(furthest)) {
    m_tat = now;
  }
}

login_guard::record* login_guard::find(const boost::asio::ip::address& peer) {
  const auto found = m_index.find(peer);
  if (found != m_index.end()) return &found->second->second;
  return m_index.size() >= m_limits.max_addresses ? &m_overflow : nullptr;
}

login_guard::record& login_guard::record_of(const boost::asio::ip::address& peer) {
  const auto found = m_index.find(peer);
  if (found != m_index.end()) {
    // The list stays in the order of last failure: this one is about to be the latest.
    m_by_age.splice(m_by_age.end(), m_by_age, found->second);
    return found->second->second;
  }
  if (m_index.size() >= m_limits.max_addresses) return m_overflow;
  m_by_age.emplace_back(peer, record());
  m_index.emplace(peer, std::prev(m_by_age.end()));
  return m_by_age.back().second;
}

uint32_t login_guard::every() const {
  return 1000 / std::clamp<uint32_t>(m_limits.checks_a_second, 1, 1000);
}

uint32_t login_guard::burst_span() const {
  return (std::max<uint32_t>(m_limits.burst, 1) - 1) * every();
}

uint32_t login_guard::spacing(uint32_t failures) const {
  const uint32_t doublings = std::min<uint32_t>(failures - m_limits.free_failures, 20);
  const uint64_t delay = static_cast<uint64_t>(ms(m_limits.first_delay)) << doublings;
  return static_cast<uint32_t>(std::min<uint64_t>(delay, ms(m_limits.max_delay)));
}

void login_guard::report(const boost::asio::ip::address& peer, const record& r) const {
  const char* others = &r == &m_overflow ? " and other addresses" : "";
  RK_LOG_THROTTLED(3, m_throttle)
      << "login_guard::failed - " << r.minute_failures << " failed logins from "
      << peer.to_string() << others << " in the last minute" << std::endl;
}
