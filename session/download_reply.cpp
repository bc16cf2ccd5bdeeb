/*
 * Writes the three kinds of answer to a file request. The ok and redirect writers have
 * SessionMessage::prepare size the buffer, let SessionReply write the first 16 bytes and then
 * store their own fields from byte 16 on; a refusal is the short reply alone, its result looked up
 * by error code.
 */
#include "session/download_reply.h"

#include "core/LogWriter.h"
#include "core/byte_order.h"
#include "core/log_throttle.h"
#include "session/SessionReply.h"
#include "session/packet_rate.h"
#include "session/message_fields.h"

bool download_reply::ok(CBuffer* reply, const connect_data& data, uint32_t message_id) {
  uint8_t* p = SessionMessage::prepare(reply, kOkLength);
  if (!p) return false;
  SessionReply::make(message_id, V2_RESULT_OK, kOkLength).write(p);
  byte_order::store_le32(p + 16, data.ssrc);
  // The source's code is turned into a packet rate first, and the cast then keeps the low 16 bits,
  // since the field has no more.
  byte_order::store_le16(p + 20,
                         static_cast<uint16_t>(get_max_vod_packet_rate(data.max_packet_rate)));
  byte_order::store_le32(p + 22, static_cast<uint32_t>(data.reserved));
  byte_order::store_le32(p + 26, data.max_latency);
  byte_order::store_le64(p + 30, data.file_size);
  byte_order::store_le32(p + 38, data.duration_ms);
  p[42] = static_cast<uint8_t>(data.kind);
  byte_order::store_le32(p + 43, static_cast<uint32_t>(data.echo));
  // Kind 2 with a transport stream gives 0x04 | 0x08 | 0x02 = 0x0E; kind 1 without one gives 0x04.
  p[47] = 0x04 | (data.kind == 2 ? 0x08 : 0) | (data.transport_stream ? 0x02 : 0);
  byte_order::store_be16(p + 48, data.interval);
  return true;
}

bool download_reply::error(CBuffer* reply,
                           download_acceptor_handler::download_acceptor_error error,
                           uint32_t message_id) {
  // Entries follow download_acceptor_error from 1 on, so download_full (3) picks entry 2;
  // reordering either one alone would send the wrong result.
  static const struct {
    uint32_t result;
    const char* line;
  } kErrors[] = {
      {V2_RESULT_NOT_FOUND, "file not found (sending redirect error)"},
      {V2_RESULT_GENERIC_ERROR, "generic error"},
      {V2_RESULT_FULL, "!FULL!"},
      {V2_RESULT_NOT_SUPPORTED, "not supported error"},
      {V2_RESULT_ALREADY_CONNECTED, "!Already Connected!"},
  };
  // Codes 0 and 6 fall outside the table, acceptance and redirect having writers of their own.
  // Tested before the log, so a null buffer leaves no line.
  if (!reply || error < 1 || error > 5) return false;
  RK_LOG_LIMITED(3, "download_acceptor::form_reply_error - ")
      << kErrors[error - 1].line << std::endl;
  return SessionReply::write_short(reply, message_id, kErrors[error - 1].result);
}

bool download_reply::redirect(CBuffer* reply, const node_guid& node, const std::string& address,
                              uint32_t message_id) {
  RK_LOG(3) << "download_acceptor::form_reply_redirect - redirecting " << node << " to "
            << address << std::endl;
  uint8_t* p = SessionMessage::prepare(reply, kRedirectLength);
  if (!p) return false;
  SessionReply::make(message_id, V2_RESULT_REDIRECT, kRedirectLength).write(p);
  message_fields::write_text(p + 16, 64, address);
  return true;
}
