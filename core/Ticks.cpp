#include "core/Ticks.h"

#include <mutex>

#include "core/TimeUtils.h"

namespace {

constexpr uint64_t kFrequency = 1000000;

// Set once, by the first clock built; every count of the process starts there. A 64-bit
// atomic is not lock-free on the 32-bit target, so the value is published by call_once.
std::once_flag g_base_once;
int64_t g_base = 0;

uint64_t gcd(uint64_t a, uint64_t b) {
  for (;;) {
    const uint64_t r = a % b;
    if (r == 0) return b;
    a = r;
    b = b % r;
    if (b == 0) return a;
  }
}

}  // namespace

Ticks::Ticks(unsigned long long rate) {
  const uint64_t g = gcd(rate, kFrequency);
  m_numerator = rate / g;
  m_denominator = kFrequency / g;
  std::call_once(g_base_once, [] { g_base = Utils::TimeUtils::queryPerformanceCounter(); });
}

int64_t Ticks::base() {
  // Only meaningful after a Ticks exists; call_once has made g_base visible to its callers.
  return g_base;
}

int64_t Ticks::GetLocalCount() const {
  const int64_t elapsed = Utils::TimeUtils::queryPerformanceCounter() - g_base;
  return elapsed * static_cast<int64_t>(m_numerator) / static_cast<int64_t>(m_denominator);
}
