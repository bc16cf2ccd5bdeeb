#ifndef RELAYKEEPER_SESSION_SESSION_IDS_H
#define RELAYKEEPER_SESSION_SESSION_IDS_H

#include <cstdint>

// The numbers of the session protocol that travel in session messages: the protocol id,
// the message ids, the result codes of replies, the peer types and request kinds of the
// session requests, and the stop reasons.

// Every message the server writes carries it; requests may also carry ...1F.
constexpr uint32_t V2_PROTOCOL_ID = 0xBF4A111E;

// Message ids (`message_id` of a SessionMessage). A reply carries the id of its request.
// 102, 108, 111, 112, 113, 116, 117 and 120 are not used.
enum v2MessageId : uint32_t {
  V2_KEEP_ALIVE = 100,
  V2_PULL_SOURCE = 101,
  V2_STOP = 103,
  V2_PAUSE = 104,
  V2_RESUME = 105,
  V2_SOURCE_INFO = 106,
  V2_PORT_TEST = 107,
  V2_UPDATE_QOS = 109,
  V2_REPULL_SOURCE = 110,
  V2_SEEK = 114,
  V2_CONFIG_MULTICAST = 115,
  V2_STOP_MULTICAST = 118,
  V2_SET_PLAYRATE = 119,
  V2_ARQ_HISTOGRAM = 121,
  V2_BYTES_SEEK = 122,
  V2_DOWNLOAD_SOURCE = 123,
  V2_MIGRATE_REQUEST = 124,
  V2_DOWNLOAD_SOURCE_EXT = 125,  // V2_DOWNLOAD_SOURCE with an extension block
};

// The `result` of a SessionReply. 5, 6 and 9 are not used.
enum v2Result : uint32_t {
  V2_RESULT_OK = 0,
  V2_RESULT_GENERIC_ERROR = 1,      // also a request that cannot be parsed
  V2_RESULT_PROTOCOL_ID_ERROR = 2,  // the request front only
  V2_RESULT_FULL = 3,
  V2_RESULT_NOT_SUPPORTED = 4,
  V2_RESULT_REDIRECT = 7,
  V2_RESULT_ALREADY_CONNECTED = 8,
  V2_RESULT_NOT_FOUND = 10,
};

// The peer type byte of both session requests; any other value is a client.
enum v2PeerType : uint8_t {
  PT_Multi = 1,  // refused by both acceptors
  PT_Server = 2,
};

// The request kind of a download session; the server serves these two only.
enum v2RequestKind : uint8_t {
  V2_KIND_PROGRESSIVE = 1,  // streaming
  V2_KIND_DOWNLOAD = 2,
};

// The reason byte of V2_STOP and the argument of data_sink::disconnect. The server sends
// these values; a receiver may send others (see network_sink's V2_STOP handling).
enum v2StopReason : uint8_t {
  V2_STOP_DISCONNECTED = 0,    // the operator disconnected the client, or its source failed
  V2_STOP_AUTHENTICATION = 1,  // authentication refused; nothing raises it
  V2_STOP_SOURCE_FAILED = 3,   // the file source failed with code 10
  V2_STOP_SERVER_STOPPING = 4,
};

#endif
