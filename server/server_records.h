#ifndef RELAYKEEPER_SERVER_SERVER_RECORDS_H
#define RELAYKEEPER_SERVER_SERVER_RECORDS_H

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include "core/vorn_guid.h"
#include "qos/ArqSendStats.h"
#include "qos/NetSendStats.h"
#include "session/ArqRecvStats.h"
#include "session/NetRecvStats.h"

// The records in which the server answers the administration pages' queries. Plain values:
// the caller makes one for each call and owns it.

// The server as the status page and the status API show it.
struct server_info {
  node_guid id;
  boost::posix_time::ptime start_time;  // UTC; not-a-date-time before the first start
  boost::posix_time::time_duration up_time{0, 0, 0};
  int32_t load = 0;  // not filled by this server
  uint32_t clients = 0;
  uint32_t max_clients = 0;            // most clients at once
  uint32_t max_supported_clients = 0;  // LIMITS CLIENTS
  uint32_t avg_client_session = 0;     // seconds
  uint32_t max_client_session = 0;     // seconds, longest of a removed client
  uint32_t streams = 0;                // not filled by this server
  uint32_t max_supported_streams = 0;  // LIMITS SOURCES
  uint32_t remote_out = 0;             // kbit/s
  uint32_t remote_in = 0;              // kbit/s, always 0
  uint32_t local_out = 0;              // kbit/s
  uint32_t local_in = 0;               // kbit/s, always 0
  uint64_t kbytes_sent = 0;
  uint64_t kbytes_received = 0;  // always 0
};

// One connected client.
struct server_client_info {
  node_guid id;
  stream_guid stream_id;
  std::string address;  // dotted IPv4
  std::string port;     // decimal
  std::string qos;      // "max latency / round trip + jitter", or empty
  boost::posix_time::time_duration up_time{0, 0, 0};
};

// One network interface of the server as configured.
struct server_network_interface {
  std::string name;  // "public" or "private"
  std::vector<unsigned short> ports;
  std::string address;  // LOCAL-IP, may be empty
};

// The statistics of one client: the session's four records and the figures picked from them.
struct server_client_stats {
  NetRecvStats net_recv;
  NetSendStats net_send;
  ArqRecvStats arq_recv;
  ArqSendStats arq_send;
  int32_t arq_dropped = 0;
  int32_t arq_recovered = 0;
  int32_t arq_duplicate = 0;
  int32_t net_dropped = 0;
  int32_t net_duplicates = 0;
  int32_t net_packets = 0;
  int32_t net_packet_rate = 0;
  int32_t net_jitter = 0;
  int32_t net_bitrate = 0;
  int32_t net_burst_loss = 0;
  int32_t packet_rate_limit = 0;  // packets per second; -1 when the session has none
  int32_t send_rate = 0;          // packets per second; -1 when the session has none
  int32_t kbytes_sent = 0;
};

// One stream source. This server lists none; the clients style sheet reads id and type.
struct server_stream_info {
  stream_guid id;
  std::string type;  // "VOD" for a video-on-demand file
  std::string source;
  std::string address;
  std::array<uint32_t, 7> figures{};
};

// One multicast output. Nothing fills it: the server has no multicast.
struct server_multicast_info {
  stream_guid id;
  std::string address;
  uint16_t port = 0;
  uint16_t ttl = 0;
  bool active = false;
};

// Declared for queries that answer nothing in this server.
struct server_source_stats {};
struct cluster_node {
  friend bool operator<(const cluster_node&, const cluster_node&) { return false; }
};

#endif
