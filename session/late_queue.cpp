/*
 * Keeps the numbers asked for again in an ordered set, from which drain re-sends and removes the
 * smallest first until one is refused.
 */
#include "session/late_queue.h"

#include <iterator>

#include "core/LogWriter.h"
#include "core/log_throttle.h"
#include "qos/old_data_provider.h"

void late_queue::add(uint32_t sequence) {
  if (m_sequences.size() < kCapacity) {
    m_sequences.insert(sequence);
    return;
  }
  // The full set already holds this number, so nothing is lost and no drop is logged.
  if (m_sequences.count(sequence)) return;
  if (!m_overflow_logged) {
    RK_LOG_LIMITED(
        3, "download_sink::give_late_data - too many packets asked for again; dropping from ")
        << sequence << std::endl;
    m_overflow_logged = true;
  }
}

bool late_queue::drain(old_data_provider* provider, const room& has_room, const sender& send,
                       uint32_t& served) {
  if (m_sequences.empty()) return true;
  RK_LOG(1) << "network_sink:: has retransmits: " << m_sequences.size() << std::endl;
  for (auto it = m_sequences.begin(); it != m_sequences.end(); ++it) {
    if (!provider) continue;  // nothing to read it from: dropped
    if (has_room()) {
      CBuffer* packet = provider->give_late_data(*it);
      if (!packet || send(packet, *it)) continue;
    }
    // With 5, 7 and 9 queued and 9 refused, served grows by 2, 5 and 7 are erased and 9 waits for
    // the next drain.
    served += static_cast<uint32_t>(std::distance(m_sequences.begin(), it));
    m_sequences.erase(m_sequences.begin(), it);
    m_overflow_logged = false;
    return false;
  }
  served += static_cast<uint32_t>(m_sequences.size());
  clear();
  return true;
}

void late_queue::clear() {
  m_sequences.clear();
  m_overflow_logged = false;
}
