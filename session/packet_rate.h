#ifndef RELAYKEEPER_SESSION_PACKET_RATE_H
#define RELAYKEEPER_SESSION_PACKET_RATE_H

#include <cstdint>

// Clamps of a packet-rate code (signed packets per second): 0 means "not given" and becomes
// 1024; codes above the ceiling are cut to it; every other code, negative ones included,
// passes unchanged. Callers keep the low 16 bits as the session's maximum packet rate.

// Live pulls, the packet rate of every SourceInfo sent, files opened by V2_PULL_SOURCE.
int32_t get_max_packet_rate(int32_t code);
// Files opened by V2_DOWNLOAD_SOURCE.
int32_t get_max_vod_packet_rate(int32_t code);

#endif
