#ifndef RELAYKEEPER_SERVER_SERVER_LIMITS_H
#define RELAYKEEPER_SERVER_SERVER_LIMITS_H

#include <sys/select.h>

#include <cstddef>
#include <cstdint>

// Bounds the server puts on configured numbers before it acts on them, so a typing error in
// the configuration file cannot start thousands of threads or ask for gigabytes of buffers.
namespace server_limits {

constexpr int kMaxThreads = 64;
// The most clients the server can tell apart: the public network registers each session's
// endpoint in a table of 1024, and a session it cannot register would never hear its
// receiver. Admission stops there whatever LIMITS CLIENTS says; it also bounds the client
// figure that sizes the pools.
constexpr std::uint32_t kMaxClients = 1024;
constexpr std::size_t kMaxPoolPorts = 1024;
// Descriptors a session holds: its file (the index is read whole and closed).
constexpr std::int64_t kDescriptorsPerSession = 1;
// Descriptors kept out of the sessions' reach: the web server's 64 connections and its
// listening socket, the log file and the next one begun beside it, a configuration save's
// two files, what a session being opened holds for a moment (its file, its index, the copy
// of the file's descriptor moved above select's range), and room to spare.
constexpr std::int64_t kDescriptorReserve = 128;
// The limit on open files the server raises itself to, as far as the hard limit allows:
// select()'s range, which a session's file keeps clear for the web server where it can, and
// above it every session's file and the reserve.
constexpr std::int64_t kDescriptorsWanted =
    FD_SETSIZE + kMaxClients * kDescriptorsPerSession + kDescriptorReserve;
// Download pacing when VODBITRATE is 0.
constexpr std::int32_t kFallbackDownloadBitRate = 50000000;

// THREADS IO and VOD: 1 to 64.
int thread_count(int configured);

// LIMITS CLIENTS as admission applies it: at most kMaxClients.
std::uint32_t usable_clients(std::uint32_t configured);

// The sessions that a limit on open files (-1: unknown, no bound) leaves room for when
// `open` descriptors are in use before any session (-1: unknown), after the reserve; at most
// kMaxClients.
std::uint32_t descriptor_sessions(std::int64_t limit, std::int64_t open);

// Buffers of the receive pool: 64 per client and 24 per public port.
unsigned long pool_buffers(std::uint32_t clients, std::size_t ports);

// Buffers of the request front's answers: one for each session opened in the last few
// seconds (its channel keeps its answer that long), the refusals the acceptor keeps, and
// the answers on their way out.
unsigned long answer_buffers(std::uint32_t clients);

// VODBITRATE (kbit/s) in bit/s, worked out in 64 bits: 0 for a limit of 0 (the caller falls
// back), else at most the largest 32-bit rate, which no download can be granted anyway.
std::int32_t download_bit_rate(std::uint32_t vodbitrate_kbit);

// The highest bit rate for which a file source's set-up would have granted no more than
// `granted` packets per second: streaming grants rate * 1.8 / 8 / payload (truncated),
// downloads rate / 8 / payload (rounded).
std::int32_t bit_rate_cap(std::uint32_t granted, std::uint32_t payload_size, bool download);

}  // namespace server_limits

#endif
