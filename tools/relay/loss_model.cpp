/*
 * Each datagram that comes in gets one fate in pass(): dropped, returned for sending, or queued in
 * held_. A queued one leaves later, either behind the datagrams that overtake it or through
 * release() once it has waited long enough.
 */
#include "tools/relay/loss_model.h"

#include <utility>

namespace rk_tools {

loss_model::loss_model(const loss_settings& settings)
    : settings_(settings), random_(settings.seed) {}

std::vector<loss_model::datagram> loss_model::pass(datagram d, int64_t now_ms) {
  // Declarators are evaluated left to right, so the four draws keep this order, on which a
  // repeatable run depends.
  const double burst = draw(), loss = draw(), duplicate = draw(), reorder = draw();
  ++counters_.seen;
  std::vector<datagram> out;
  if (burst_left_ > 0) {
    --burst_left_;
    ++counters_.dropped;
    ++counters_.burst_dropped;
    return out;
  }
  if (burst < settings_.burst_rate && settings_.burst_length > 0) {
    burst_left_ = settings_.burst_length - 1;
    ++counters_.bursts;
    ++counters_.dropped;
    ++counters_.burst_dropped;
    return out;
  }
  if (loss < settings_.loss) {
    ++counters_.dropped;
    return out;
  }
  ++counters_.passed;
  const bool twice = duplicate < settings_.duplicate;
  if (twice) ++counters_.duplicated;
  if (reorder < settings_.reorder && settings_.reorder_depth > 0) {
    ++counters_.reordered;
    if (twice) held_.push_back({d, settings_.reorder_depth, now_ms});
    held_.push_back({std::move(d), settings_.reorder_depth, now_ms});
    return out;
  }
  if (twice) out.push_back(d);
  out.push_back(std::move(d));
  overtake(out);
  return out;
}

void loss_model::overtake(std::vector<datagram>& out) {
  // Only datagrams that go out count as overtakers. All entries start with the same depth, so the
  // front is due first: with depth 2, A is held, B leaves, then C leaves with A right behind it.
  for (held_datagram& h : held_) --h.overtakers_left;
  while (!held_.empty() && held_.front().overtakers_left <= 0) {
    out.push_back(std::move(held_.front().bytes));
    held_.pop_front();
  }
}

std::vector<loss_model::datagram> loss_model::release(int64_t now_ms, int64_t hold_ms) {
  std::vector<datagram> out;
  while (!held_.empty() && now_ms - held_.front().since_ms >= hold_ms) {
    out.push_back(std::move(held_.front().bytes));
    held_.pop_front();
  }
  return out;
}

}  // namespace rk_tools
