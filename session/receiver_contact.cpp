#include "session/receiver_contact.h"

bool receiver_contact::hear() {
  uint32_t unheard = kUnheard;
  return m_state.compare_exchange_strong(unheard, kHeard);
}

bool receiver_contact::give_way(int64_t start, int64_t now) {
  if (now - start < kGraceUs) return false;
  uint32_t unheard = kUnheard;
  return m_state.compare_exchange_strong(unheard, kGivenWay);
}

void receiver_contact::set_budget(uint32_t first_limit) {
  // 64-bit: a limit near 2^32 (none set yet) times 1500 passes 2^32.
  const uint64_t packets = uint64_t{first_limit} * kBudgetMs / 1000;
  m_budget = packets > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(packets);
}

void receiver_contact::count_sent() {
  // Only while it matters: a heard session sends for hours.
  if (!heard()) m_sent.fetch_add(1, std::memory_order_relaxed);
}
