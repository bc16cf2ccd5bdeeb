#ifndef RELAYKEEPER_SESSION_MIGRATE_REQUEST_H
#define RELAYKEEPER_SESSION_MIGRATE_REQUEST_H

#include <cstdint>
#include <string>

class CBuffer;

// V2_MIGRATE_REQUEST from the receiver (message offsets; 17 and 25 are not aligned):
//   0 SessionMessage, 12 value, 16 flag, 17 value2, 21 value3, 22 name length n,
//   24 block length k, 25 the session's new SSRC, 25 + k the name (n bytes, no terminator).
// Its reply, 25 bytes: SessionReply, 16 reply_value, 20 value2, 24 value3.
struct migrate_request {
  static constexpr unsigned kSize = 29;  // up to the SSRC
  static constexpr unsigned kReplySize = 25;
  static constexpr uint32_t kMaxName = 1024;  // names of this length or longer are refused

  enum status {
    ok,
    name_refused,  // 1024 bytes or more, or a NUL in it: result 1, the SSRC still changes
    name_outside,  // the name runs past the datagram: result 1, nothing changes
    too_short,     // fewer than 29 bytes: not answered
  };

  uint32_t value = 0;
  bool flag = false;
  int32_t value2 = 0;
  uint8_t value3 = 0;
  uint32_t ssrc = 0;
  std::string name;  // read only when the status is ok

  static status read(const CBuffer* buf, migrate_request& out);
  // Makes buf the reply datagram; false when buf is too small.
  static bool write_reply(CBuffer* buf, uint32_t result, uint32_t reply_value, int32_t value2,
                          uint8_t value3);
};

#endif
