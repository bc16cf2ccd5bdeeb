#include "core/token_bucket.h"

#include <algorithm>

namespace {
constexpr int64_t kToken = 1000;  // thousandths
}

token_bucket::token_bucket(uint32_t per_second, uint32_t burst)
    : m_per_ms(per_second),
      m_capacity(static_cast<int64_t>(burst) * kToken),
      m_level(m_capacity) {}

bool token_bucket::take(int64_t now_ms) {
  refill(now_ms);
  if (m_level < kToken) return false;
  m_level -= kToken;
  return true;
}

void token_bucket::refill(int64_t now_ms) {
  if (!m_started) {
    m_started = true;
    m_last_ms = now_ms;
    return;
  }
  if (now_ms <= m_last_ms) return;
  // Beyond the time that fills an empty bucket, more time adds nothing: bounding it first
  // keeps the product far from overflow after a long quiet spell.
  const int64_t fill_ms = m_per_ms > 0 ? m_capacity / m_per_ms + 1 : 0;
  const int64_t elapsed = std::min(now_ms - m_last_ms, fill_ms);
  m_level = std::min(m_capacity, m_level + elapsed * m_per_ms);
  m_last_ms = now_ms;
}
