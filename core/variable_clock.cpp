/*
 * Scales the milliseconds elapsed since construction by a rate.
 */
#include "core/variable_clock.h"

#include "core/TimeUtils.h"

using Utils::TimeUtils;

int64_t variable_clock::real_ms() {
  return TimeUtils::queryPerformanceCounter() * 1000 / TimeUtils::queryPerformanceFrequency();
}

variable_clock::variable_clock() : m_base_value(real_ms()), m_base_real(m_base_value) {}

int64_t variable_clock::now() const {
  const double elapsed = static_cast<double>(real_ms() - m_base_real) * m_rate;
  // The cast truncates, so 0.5 rounds: 1000 plus 250 at rate 1.0 gives 1250.5, hence 1250.
  return static_cast<int64_t>(static_cast<double>(m_base_value) + elapsed + 0.5);
}
