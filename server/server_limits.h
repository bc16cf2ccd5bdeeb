#ifndef RELAYKEEPER_SERVER_SERVER_LIMITS_H
#define RELAYKEEPER_SERVER_SERVER_LIMITS_H

#include <cstddef>
#include <cstdint>

// Bounds the server puts on configured numbers before it acts on them, so a typing error in
// the configuration file cannot start thousands of threads or ask for gigabytes of buffers.
namespace server_limits {

constexpr int kMaxThreads = 64;
// The client figure that sizes the receive pool; admission still uses the configured limit.
constexpr std::uint32_t kMaxPoolClients = 1024;
constexpr std::size_t kMaxPoolPorts = 1024;
// Download pacing when VODBITRATE is 0.
constexpr std::int32_t kFallbackDownloadBitRate = 50000000;

// THREADS IO and VOD: 1 to 64.
int thread_count(int configured);

// Buffers of the receive pool: 64 per client and 24 per public port.
unsigned long pool_buffers(std::uint32_t clients, std::size_t ports);

// VODBITRATE (kbit/s) in bit/s, worked out in 64 bits: 0 for a limit of 0 (the caller falls
// back), else at most the largest 32-bit rate, which no download can be granted anyway.
std::int32_t download_bit_rate(std::uint32_t vodbitrate_kbit);

// The packet-rate limit the session layer grants for a source's figure: 0 gives 1024, and
// nothing above 32768.
std::uint32_t granted_packet_rate(std::uint32_t source_packet_rate);

// The highest streaming bit rate whose packets fit a granted packet-rate limit, with the
// same 1.8-fold margin that streaming set-up allows over the bit rate.
std::int32_t streaming_bit_rate_cap(std::uint32_t granted_packet_rate, std::uint32_t payload_size);

}  // namespace server_limits

#endif
