#ifndef RELAYKEEPER_SESSION_DOWNLOAD_REPLY_H
#define RELAYKEEPER_SESSION_DOWNLOAD_REPLY_H

#include <cstdint>
#include <string>

#include "core/vorn_guid.h"
#include "session/download_acceptor_handler.h"

class CBuffer;

// The answers to V2_DOWNLOAD_SOURCE, written into the reply buffer from byte 12 on (the
// acceptor writes the datagram header) with the buffer's length covering the datagram.
// Every one carries the request's message id, 123 or 125. Pure: no I/O.
//
// Ok, length 50 (62-byte datagram), after the 16-byte SessionReply with result 0:
//   16 ssrc   20 u16 packet rate (get_max_vod_packet_rate)   22 reserved   26 max_latency
//   30 u64 file_size   38 duration_ms   42 u8 kind   43 echo
//   47 flags: 0x04 always, 0x08 for a download, 0x02 for a transport stream
//   48 u16 interval, big-endian
class download_reply {
 public:
  struct connect_data {
    uint32_t ssrc = 0;
    uint16_t max_packet_rate = 0;
    int32_t reserved = 0;
    uint32_t max_latency = 0;
    uint64_t file_size = 0;
    uint32_t duration_ms = 0;
    uint32_t kind = 0;
    int32_t echo = 0;
    bool transport_stream = false;
    uint16_t interval = 0;
  };

  static constexpr uint32_t kOkLength = 50;
  static constexpr uint32_t kRedirectLength = 80;

  // False only for a null buffer (or one too small for the answer).
  static bool ok(CBuffer* reply, const connect_data& data, uint32_t message_id);
  // Errors 1 to 5 give results 10, 1, 3, 4 and 8 with their log line; false for any other
  // code, which is left for the front to answer.
  static bool error(CBuffer* reply, download_acceptor_handler::download_acceptor_error error,
                    uint32_t message_id);
  // Result 7 with the target address at 16 (64 bytes, at most 63 characters).
  static bool redirect(CBuffer* reply, const node_guid& node, const std::string& address,
                       uint32_t message_id);
};

#endif
