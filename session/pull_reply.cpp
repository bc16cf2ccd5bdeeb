/*
 * Encodes the answers: the reply buffer is prepared for the message's length, a SessionReply with
 * id, result and length goes first, and the fields follow at fixed offsets. Answers that carry
 * just a result go through SessionReply::write_short. A false return tells the caller that no
 * answer was formed.
 */
#include "session/pull_reply.h"

#include "core/CBuffer.h"
#include "core/LogWriter.h"
#include "core/byte_order.h"
#include "core/log_throttle.h"
#include "session/SessionReply.h"
#include "session/packet_rate.h"
#include "session/message_fields.h"

bool pull_reply::ok(CBuffer* reply, const connect_data& data) {
  RK_LOG(1) << "pull_acceptor::form_response_ok - all ok" << std::endl;
  // Tested before prepare, so the reply buffer is still untouched when this fails.
  if (data.has_info && !data.info) {
    RK_LOG(4) << "pull_acceptor::form_pull_response_message - info pointer not  filled"
              << std::endl;
    return false;
  }
  uint8_t* p = SessionMessage::prepare(reply, kOkLength);
  if (!p) return false;
  SessionReply::make(V2_PULL_SOURCE, V2_RESULT_OK, kOkLength).write(p);
  byte_order::store_le32(p + 16, data.ssrc);
  p[20] = data.has_info ? 1 : 0;
  // A copy, because the rate code is overwritten below and the caller's description must stay as
  // it is. Without a description a default one is written, so the later fields keep their places:
  // 21 + 1240 = 1261.
  SourceInfo info = data.has_info ? *data.info : SourceInfo();
  info.packet_rate_code = static_cast<uint16_t>(get_max_packet_rate(info.packet_rate_code));
  info.write(p + 21);
  byte_order::store_le32(p + 1261, data.echo);
  p[1265] = data.flag;
  // The 16-bit value is widened to four bytes, which end the message at 1270.
  byte_order::store_le32(p + 1266, data.max_latency);
  return true;
}

bool pull_reply::error(CBuffer* reply, pull_acceptor_handler::pull_acceptor_error error) {
  // Rows follow the order of pull_acceptor_error from 2 on: pull_full is 3, so row 1 gives
  // V2_RESULT_FULL. A new error needs its row in the same place and a wider range check below.
  static const struct {
    uint32_t result;
    const char* line;
  } kErrors[] = {
      {V2_RESULT_GENERIC_ERROR, "generic error"},
      {V2_RESULT_FULL, "!FULL!"},
      {V2_RESULT_NOT_SUPPORTED, "not supported in current mode"},
      {V2_RESULT_ALREADY_CONNECTED, "!Already Connected!"},
      {V2_RESULT_NOT_FOUND, "channel not found"},
  };
  if (error == pull_acceptor_handler::pull_accepted ||
      error == pull_acceptor_handler::pull_redirect) {
    RK_LOG(4) << "pull_acceptor::form_response_error - non error code (" << int(error)
              << ") delivered to error function" << std::endl;
    return false;
  }
  // Keeps the index within the five rows, as the enum's int32_t can hold other values.
  if (!reply || error < 2 || error > 6) return false;
  RK_LOG_LIMITED(3, "pull_acceptor::form_response_error - ")
      << kErrors[error - 2].line << std::endl;
  return SessionReply::write_short(reply, V2_PULL_SOURCE, kErrors[error - 2].result);
}

bool pull_reply::redirect(CBuffer* reply, const node_guid& node, const std::string& address) {
  RK_LOG(3) << "pull_acceptor::form_response_redirect - redirecting " << node << " to " << address
            << std::endl;
  uint8_t* p = SessionMessage::prepare(reply, kRedirectLength);
  if (!p) return false;
  SessionReply::make(V2_PULL_SOURCE, V2_RESULT_REDIRECT, kRedirectLength).write(p);
  // The 64-byte text field ends at 80, the whole redirect length. The node id appears only in the
  // log.
  message_fields::write_text(p + 16, 64, address);
  return true;
}

bool pull_reply::port_test(const CBuffer* request, CBuffer* reply) {
  const uint8_t* m = SessionMessage::received(request, kPortAt + 2);
  if (!m) return SessionReply::write_short(reply, V2_PORT_TEST, V2_RESULT_GENERIC_ERROR);
  // Must come before the subtraction, which would wrap for a capacity under 100. With the message
  // at byte 12 the smallest capacity that passes is 100 + 12 + 18 = 130.
  if (!reply || reply->capacity < kPortTestSlack + SessionMessage::kOffset + kPortTestLength) {
    return false;
  }
  const uint32_t datagram = reply->capacity - kPortTestSlack;
  uint8_t* p = SessionMessage::prepare(reply, datagram - SessionMessage::kOffset);
  if (!p) return false;
  // The length field says 18 although prepare was given the padded size: a capacity of 1452 makes
  // a 1352-byte datagram.
  SessionReply::make(V2_PORT_TEST, V2_RESULT_OK, kPortTestLength).write(p);
  byte_order::store_le16(p + 16, byte_order::load_le16(m + kPortAt));
  return true;
}
