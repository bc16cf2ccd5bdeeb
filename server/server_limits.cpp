#include "server/server_limits.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace server_limits {

int thread_count(int configured) { return std::clamp(configured, 1, kMaxThreads); }

unsigned long pool_buffers(std::uint32_t clients, std::size_t ports) {
  return static_cast<unsigned long>(std::min(clients, kMaxPoolClients)) * 64 +
         static_cast<unsigned long>(std::min(ports, kMaxPoolPorts)) * 24;
}

std::int32_t download_bit_rate(std::uint32_t vodbitrate_kbit) {
  const std::int64_t rate = static_cast<std::int64_t>(vodbitrate_kbit) * 1000;
  return static_cast<std::int32_t>(
      std::min<std::int64_t>(rate, std::numeric_limits<std::int32_t>::max()));
}

std::uint32_t granted_packet_rate(std::uint32_t source_packet_rate) {
  if (source_packet_rate == 0) return 1024;
  return std::min<std::uint32_t>(source_packet_rate, 32768);
}

std::int32_t streaming_bit_rate_cap(std::uint32_t granted_packet_rate,
                                    std::uint32_t payload_size) {
  // Set-up grants rate * 1.8 / 8 / payload packets per second; this is its inverse.
  const double cap = std::ceil(static_cast<double>(granted_packet_rate) * payload_size * 8.0 / 1.8);
  return static_cast<std::int32_t>(
      std::min<double>(cap, std::numeric_limits<std::int32_t>::max()));
}

}  // namespace server_limits
