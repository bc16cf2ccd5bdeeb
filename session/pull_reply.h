#ifndef RELAYKEEPER_SESSION_PULL_REPLY_H
#define RELAYKEEPER_SESSION_PULL_REPLY_H

#include <cstdint>
#include <string>

#include "core/vorn_guid.h"
#include "session/SourceInfo.h"
#include "session/pull_acceptor_handler.h"

class CBuffer;

// The answers to V2_PULL_SOURCE (all with message id 101) and to V2_PORT_TEST, written into
// the reply buffer from byte 12 on with its length covering the datagram. Pure: no I/O.
//
// Ok, length 1270 (1282-byte datagram), after the SessionReply with result 0:
//   16 ssrc   20 has_info   21 SourceInfo (1240 bytes; its packet rate clamped)
//   1261 echo   1265 flag   1266 max_latency
class pull_reply {
 public:
  struct connect_data {
    bool has_info = false;
    const SourceInfo* info = nullptr;
    uint32_t ssrc = 0;
    uint32_t echo = 0;
    uint8_t flag = 0;
    uint16_t max_latency = 0;
  };

  static constexpr uint32_t kOkLength = 1270;
  static constexpr uint32_t kRedirectLength = 80;
  static constexpr uint32_t kPortTestLength = 18;
  static constexpr unsigned kPortAt = 12;
  // The port-test answer fills the reply buffer up to this many bytes short of its capacity.
  static constexpr uint32_t kPortTestSlack = 100;

  // False for has_info without a description (with its line) and for a buffer too small.
  static bool ok(CBuffer* reply, const connect_data& data);
  // Errors 2 to 6 give results 1, 3, 4, 8 and 10 with their line; false for any other.
  static bool error(CBuffer* reply, pull_acceptor_handler::pull_acceptor_error error);
  static bool redirect(CBuffer* reply, const node_guid& node, const std::string& address);
  // The answer to a port test: length field 18, the request's port at 16, and zeros up to
  // the buffer's capacity less kPortTestSlack. A request that ends before its port gets
  // result 1 in a 28-byte answer. False for a buffer too small.
  static bool port_test(const CBuffer* request, CBuffer* reply);
};

#endif
