/*
 * Turns configured numbers and the system's figures into ones the server can act on. The functions
 * are plain arithmetic with no shared state; the bit rates are worked out in a wider type before
 * they are narrowed to 32 bits.
 */
#include "server/server_limits.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "transport/UDPAcceptor.h"

namespace server_limits {

int thread_count(int configured) { return std::clamp(configured, 1, kMaxThreads); }

std::uint32_t usable_clients(std::uint32_t configured) {
  return std::min(configured, kMaxClients);
}

std::uint32_t descriptor_sessions(std::int64_t limit, std::int64_t open) {
  if (limit < 0) return kMaxClients;
  // Not counted: as many as a server holds at start with a few public ports.
  const std::int64_t in_use = open < 0 ? 32 : open;
  // With a limit of 1024 and 10 open, 1024 - 10 - 128 leaves 886 sessions; a negative room becomes
  // 0.
  const std::int64_t room = (limit - in_use - kDescriptorReserve) / kDescriptorsPerSession;
  return static_cast<std::uint32_t>(std::clamp<std::int64_t>(room, 0, kMaxClients));
}

unsigned long pool_buffers(std::uint32_t clients, std::size_t ports) {
  return static_cast<unsigned long>(usable_clients(clients)) * 64 +
         static_cast<unsigned long>(std::min(ports, kMaxPoolPorts)) * 24;
}

unsigned long answer_buffers(std::uint32_t clients) {
  return static_cast<unsigned long>(usable_clients(clients)) + UDPAcceptor::kMaxFullKeeps +
         kMaxThreads;  // at most one answer on its way out per I/O thread
}

std::int32_t download_bit_rate(std::uint32_t vodbitrate_kbit) {
  const std::int64_t rate = static_cast<std::int64_t>(vodbitrate_kbit) * 1000;
  return static_cast<std::int32_t>(
      std::min<std::int64_t>(rate, std::numeric_limits<std::int32_t>::max()));
}

std::int32_t bit_rate_cap(std::uint32_t granted, std::uint32_t payload_size, bool download) {
  // One below the rate that would tip over to the next packet: for 500 packets of 1000 bytes a
  // download gives 500.5 * 8000 = 4004000, so 4003999.
  const double bound =
      download ? (granted + 0.5) * payload_size * 8.0 : (granted + 1.0) * payload_size / 0.225;
  return static_cast<std::int32_t>(
      std::min<double>(std::ceil(bound) - 1, std::numeric_limits<std::int32_t>::max()));
}

}  // namespace server_limits
