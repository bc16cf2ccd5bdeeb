/*
 * Holds a play rate that renew replaces and decay cuts once its lease has run out: 2.0 becomes
 * 1.8, then 1.62.
 */
#include "session/play_rate_lease.h"

#include <cmath>

void play_rate_lease::begin(int64_t now) {
  m_leased = true;
  m_renewed = now;
}

bool play_rate_lease::renew(float rate, int64_t now, bool& changed) {
  changed = false;
  if (!std::isfinite(rate)) return false;
  changed = rate != m_rate;
  m_rate = rate;
  begin(now);
  return true;
}

bool play_rate_lease::decay(int64_t now) {
  // Whole milliseconds: at 3500.9 ms the rate still holds.
  if (!m_leased || (now - m_renewed) / 1000 <= kLeaseMs) return false;
  m_rate = m_rate * 0.9f;
  return true;
}
