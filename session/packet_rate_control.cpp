/*
 * Limits a session's packet rate by counting packets in a time window and adjusts that limit from
 * the receiver's keep-alives. begin chooses the first limit and opens the window; has_room and
 * room_at compare the count with what the limit allows by then. on_keepalive either sets the limit
 * straight from a poor first report (fast_limit) or moves it by steps (adapt). Both open a new
 * window, and move_flow then advances the sequence that ties later reports to the new limit.
 */
#include "session/packet_rate_control.h"

#include <algorithm>
#include <limits>

#include "core/LogWriter.h"
#include "core/log_throttle.h"
#include "session/is_local.h"
#include "session/packet_rate_map.h"

namespace {

// Also the smallest step that fast_limit and adapt set.
constexpr uint32_t kLowestLimit = 2;
constexpr uint32_t kLocalFirstLimit = 1000;
constexpr uint32_t kRemoteFirstLimit = 128;
constexpr int64_t kMinMeasureMs = 201;
constexpr int64_t kFlowlessWaitMs = 1500;

}  // namespace

packet_rate_control::packet_rate_control(packet_rate_map& map) : m_map(map) {}

uint32_t packet_rate_control::begin(const boost::asio::ip::address_v4& client, int64_t start) {
  m_address = client.to_uint();
  const std::optional<uint32_t> remembered = m_map.find(m_address);
  const uint32_t first = remembered                                   ? *remembered
                         : is_local(boost::asio::ip::address(client)) ? kLocalFirstLimit
                                                                      : kRemoteFirstLimit;
  // A remembered limit may come from a session with a higher maximum, so it is clamped like any
  // other.
  m_state.limit = clamp(first);
  m_state.dropfactor = 10000;
  restart_window(start);
  return m_state.limit;
}

void packet_rate_control::set_maximum(uint16_t maximum) {
  m_maximum = maximum;
  m_state.limit = clamp(m_state.limit);
}

bool packet_rate_control::change_maximum(uint16_t maximum, int64_t now, bool signal) {
  // Uses the old maximum, so it must run before m_maximum is replaced. A limit of 1000 under 2000
  // becomes 2000 under 4000. The product can pass 32 bits, hence int64_t.
  const int64_t scaled =
      m_maximum != 0 ? int64_t{m_state.limit} * maximum / m_maximum : int64_t{m_state.limit};
  if (m_maximum != 0 && maximum != m_maximum) m_report_straddles = true;
  m_maximum = maximum;
  const uint32_t limit = clamp(scaled);
  if (limit == m_state.limit) return false;
  m_state.limit = limit;
  restart_window(now);
  return move_flow(signal);
}

// With a limit of 128 and a window 100 ms old, (12800 + 500) / 1000 allows 13 packets.
int64_t packet_rate_control::allowance(int64_t now) const {
  if (!m_state.window_open) return std::numeric_limits<int64_t>::max();
  // 64-bit: hours of window at tens of thousands of packets a second pass 2^32.
  return (static_cast<int64_t>(m_state.limit) * window_age_ms(now) + 500) / 1000;
}

int64_t packet_rate_control::window_age_ms(int64_t now) const {
  return (now - m_state.window_start) / 1000;
}

bool packet_rate_control::has_room(int64_t now) const {
  if (!m_state.window_open) return true;
  const int64_t allowed = allowance(now);
  // The sign is tested before the cast: a time before the window's start gives a negative
  // allowance, which would turn into a huge unsigned one.
  return allowed > 0 && m_state.window_packets < static_cast<uint64_t>(allowed);
}

int64_t packet_rate_control::room_at(int64_t now) const {
  if (has_room(now)) return now;
  // clamp never yields 0, but set_state can, and the division below would fail on it.
  if (m_state.limit == 0) return std::numeric_limits<int64_t>::max();
  // has_room once (limit x age_ms + 500) / 1000 passes window_packets, age_ms in whole ms.
  const int64_t needed = static_cast<int64_t>(m_state.window_packets) * 1000 + 500;
  // Rounded up to the first whole millisecond with room. For limit 128 and 13 packets, 13500 / 128
  // gives 106 ms, where 14 packets are allowed; at 105 ms it is still 13.
  const int64_t age_ms = (needed + m_state.limit - 1) / m_state.limit;
  return std::max(now, m_state.window_start + age_ms * 1000);
}

bool packet_rate_control::on_keepalive(const keepalive& k, bool signal) {
  const uint32_t rate = reported_rate(k.rate);
  // Must come before fast_limit or adapt, which restart the window and so clear the packet count.
  measure_send_rate(k.now);
  // Before the first packet arrives the receiver's figures say nothing about the path; a
  // keep-alive that early must not cut the limit. Nor may one that spans a break.
  if (k.packets == 0 || m_state.paused) return false;
  if (m_state.report_spans_break) {
    m_state.report_spans_break = false;
    return false;
  }
  // True above 2 dropped per 100 received: 3 is a loss, 2 is not. The casts make a difference that
  // wrapped below zero count as negative.
  const bool losses = 100 * int64_t(int32_t(k.dropped)) > 2 * int64_t(int32_t(k.received));
  if (k.previous_packets == 0 && (losses || rate < m_state.limit / 2)) {
    fast_limit(k, rate);
    return move_flow(signal);
  }
  if (!adapt_wanted(k)) return false;
  // Checked only after adapt_wanted, so a report for an older sequence does not use up the flag.
  if (m_report_straddles) {
    m_report_straddles = false;
    return false;
  }
  adapt(k, rate);
  return move_flow(signal);
}

bool packet_rate_control::on_keepalives_missed(int64_t now, bool signal) {
  bool moved = false;
  if (m_state.limit >= 11) {
    restart_window(now);
    // 1000 drops to 900 with a step of 45. From 11 the limit goes to 9, where further misses leave
    // it alone.
    m_state.limit = clamp(std::max<uint64_t>(kLowestLimit, uint64_t(m_state.limit) * 9 / 10));
    // With no reference, the next adaptation's threshold is just a third of the step, so almost
    // any reported rate counts as a rise.
    m_state.reference_rate = 0;
    m_state.step = std::max<uint32_t>(5, (m_state.limit + 10) / 20);
    moved = move_flow(signal);
  }
  RK_LOG_LIMITED(3, "download_sink::check_connection_status - keepalives missed. limit=")
      << m_state.limit << " flowctl=" << unsigned(m_state.flow_sequence) << std::endl;
  return moved;
}

void packet_rate_control::on_playback(playback what, int64_t now) {
  switch (what) {
    case playback::paused:
      m_state.paused = true;
      return;
    case playback::resumed:
      m_state.paused = false;
      break;
    case playback::moved:
      if (m_state.paused) return;  // the resume begins everything again
      break;
  }
  m_state.report_spans_break = true;
  restart_window(now);
}

uint32_t packet_rate_control::clamp(int64_t limit, bool* maxed) const {
  // A maximum of 1 is raised to 2, so that the upper bound never falls below the lower one.
  const int64_t upper = m_maximum ? std::max<int64_t>(m_maximum, kLowestLimit)
                                  : std::numeric_limits<uint32_t>::max();
  if (maxed) *maxed = limit > upper;
  return static_cast<uint32_t>(std::min(std::max<int64_t>(limit, kLowestLimit), upper));
}

uint32_t packet_rate_control::reported_rate(uint32_t rate) const {
  // A rate of 2^31 or more is negative to the arithmetic below; no receiver sees more than
  // the session may send.
  const uint32_t upper = m_maximum ? m_maximum : std::numeric_limits<int32_t>::max();
  return std::min(rate, upper);
}

void packet_rate_control::restart_window(int64_t now) {
  m_state.window_open = true;
  m_state.window_start = now;
  m_state.window_packets = 0;
}

void packet_rate_control::measure_send_rate(int64_t now) {
  const int64_t age = window_age_ms(now);
  if (!m_state.window_open || age < kMinMeasureMs) {
    m_state.send_rate = m_state.limit;
    return;
  }
  // 50 packets in 250 ms give 200 a second. The minimum age checked above also keeps the divisor
  // from being 0.
  m_state.send_rate = static_cast<uint32_t>(std::min<uint64_t>(
      m_state.window_packets * 1000 / uint64_t(age), std::numeric_limits<uint32_t>::max()));
}

bool packet_rate_control::adapt_wanted(const keepalive& k) const {
  // A report carrying another sequence was measured under another limit. Without a sequence, time
  // stands in for it: with base_ms 250 the window must be more than 1750 ms old.
  if (k.flow >= 0) return k.flow == m_state.flow_sequence;
  return m_state.window_open &&
         k.now > m_state.window_start + (int64_t(k.base_ms) + kFlowlessWaitMs) * 1000;
}

void packet_rate_control::fast_limit(const keepalive& k, uint32_t rate) {
  RK_LOG_LIMITED(3, "network_sink::on_qirx_message fast limit dropped=")
      << int32_t(k.dropped) << " total=" << int32_t(k.received) << " new limit=" << rate
      << std::endl;
  restart_window(k.now);
  // Leaves about a ninth above what arrived: rate 630 gives limit 700 and step 10.
  m_state.limit = clamp(int64_t(rate) * 10 / 9);
  m_state.step = std::max<uint32_t>(kLowestLimit, (m_state.limit + 35) / 70);
  m_state.dropfactor = 10000;
  m_state.reference_rate = rate;
  if (rate > 0) m_map.set(m_address, m_state.limit);
}

void packet_rate_control::adapt(const keepalive& k, uint32_t rate) {
  RK_LOG(1) << "download_sink::on_qirx_message got flowcontrol_sequence=" << k.flow
            << " expected=" << unsigned(m_state.flow_sequence) << std::endl;
  const int64_t r = rate;
  const int64_t sent = m_state.send_rate;
  int64_t limit = m_state.limit;
  int64_t step = m_state.step;
  int64_t factor = m_state.dropfactor;
  // The rate must beat the last one by more than a third of the step to count as a rise; a report
  // without retransmits counts as one anyway. With reference 300 and step 30, the threshold is 310
  // and a rate of 320 goes up.
  const uint32_t thresh = m_state.reference_rate + m_state.step / 3;
  const bool up = int64_t(thresh) < r || k.late == 0;
  if (up) {
    // Sent per received, held between 1.0 and 1.5: 352 sent for 320 received gives 11000. A rate
    // of 0 takes 11000 and avoids the division.
    factor =
        r <= 0 ? 11000 : std::min<int64_t>(std::max<int64_t>(sent * 10000 / r, 10000), 15000);
    step = int64_t(thresh) < r ? (3 * step + 1) / 2 : std::max(step, (r + 50) / 100);
  } else {
    step = std::max<int64_t>(kLowestLimit, (r + 50) / 100);
  }
  step = std::min(step, std::max<int64_t>(100, r / 3 + 2));
  const int64_t dropped_rate = (r * factor + 5000) / 10000;
  if (up) {
    // Continuing with rate 320, step 45 and a limit of 360: min(360, 490) is 360, above the
    // dropped rate of 352, so the new limit is 405.
    limit = std::max(std::min(limit, 3 * r / 2 + 10), dropped_rate) + step;
  } else if (110 * r / 100 < sent) {
    // Cut only when more than 1.1 times the received rate was sent. With rate 300, sent 360,
    // factor 10000 and limit 360, the smallest term is 340, and step 3 makes it 343.
    limit = std::min({limit, (dropped_rate + 2 * limit) / 3, 2 * r + 20}) + step;
  }
  m_state.reference_rate = rate;
  bool maxed = false;
  m_state.limit = clamp(limit, &maxed);
  if (maxed) {
    RK_LOG_LIMITED(3, "network_sink::on_qirx_message - packet rate limit maxed.") << std::endl;
    // At the maximum the step starts small again and does not keep growing against a limit that
    // cannot rise.
    step = kLowestLimit;
  }
  m_state.step = static_cast<uint32_t>(step);
  if (rate > 0) m_map.learn(m_address, m_state.limit);
  RK_LOG_LIMITED(3, "network_sink::on_qirx_message limit timed out. actual=")
      << r << " thresh=" << thresh << " retransmits=" << k.late << " up=" << (up ? 1 : 0)
      << " limit=" << m_state.limit << " sendrate=" << sent << " step=" << step
      << " dropfactor=" << factor << std::endl;
  // After a fall the factor moves a third of the way back to 10000: 11500 becomes 11000.
  if (!up) factor = (2 * factor + 10000) / 3;
  m_state.dropfactor = static_cast<uint32_t>(factor);
  restart_window(k.now);
}

// Wraps from 7 to 0. Without signal the sequence stays, though the caller's new limit and window
// stand.
bool packet_rate_control::move_flow(bool signal) {
  if (!signal) return false;
  m_state.flow_sequence = (m_state.flow_sequence + 1) & 7;
  return true;
}
