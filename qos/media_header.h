#ifndef RELAYKEEPER_QOS_MEDIA_HEADER_H
#define RELAYKEEPER_QOS_MEDIA_HEADER_H

#include <cstdint>

#include "core/byte_order.h"

// Writes the 12-byte header of a media or re-sent packet. The numbers stay in host order:
// the session channel turns bytes 2-3, 4-7 and 8-11 into wire order as the packet leaves.
inline void write_media_header(uint8_t* p, uint8_t byte0, uint8_t byte1, uint16_t sequence,
                               uint32_t timestamp, uint32_t ssrc) {
  p[0] = byte0;
  p[1] = byte1;
  byte_order::store(p + 2, sequence);
  byte_order::store(p + 4, static_cast<uint32_t>(timestamp & 0x7FFFFFFFu));
  byte_order::store(p + 8, ssrc);
}

#endif
