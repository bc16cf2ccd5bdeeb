/*
 * Runs the server's side of an accepted pull on top of network_sink. start brings up the base, the
 * channel and the QoS in that order; set_source_info and set_server then build a message in a pool
 * buffer and pass it to send_reliable under m_mutex. A reply to the repull message ends the sink,
 * and other replies go to the base class.
 */
#include "session/pull_sink.h"

#include "core/CBuffer.h"
#include "core/CBufferPool.h"
#include "core/LogWriter.h"
#include "core/mutex_lock.h"
#include "session/SessionMessage.h"
#include "session/packet_rate.h"
#include "session/message_fields.h"

namespace {

constexpr uint32_t kSourceInfoLength = 13 + SourceInfo::kWireSize;  // 1253
// 12 bytes of message header and 64 of server text.
constexpr uint32_t kRepullLength = 76;

}  // namespace

pull_sink::pull_sink(network_sink_handler* handler, boost::asio::io_context& io,
                     const node_guid& node, const stream_guid& stream,
                     const session_guid& session)
    : network_sink(handler, io, node, stream, session) {}

pull_sink::~pull_sink() = default;

bool pull_sink::start(uint32_t ssrc, const QoSSettings& qos, bool is_server,
                      std::shared_ptr<SendRecvInterface> channel) {
  RK_LOG(2) << "pull_sink::start extrnal - " << m_id << std::endl;
  if (!network_sink::start()) return false;
  m_state = kRunning;
  m_is_server = is_server;
  if (channel) channel->setSSRC(ssrc);
  // A null channel is allowed and skips the network set-up. If the set-up fails, the sink is ended
  // here and the caller gets false.
  if (channel && !init_network(channel)) {
    network_failure();
    return false;
  }
  return init_qos(ssrc, qos);
}

// Takes over the buffer in either case, so callers must not touch or release it afterwards.
bool pull_sink::send_reliable(CBuffer* buffer) {
  if (const auto ch = channel()) return ch->send_qirx_message(buffer, true, false, true, false);
  buffer->release();
  return false;
}

bool pull_sink::set_source_info(SourceInfo* info, uint32_t value) {
  // The buffer is taken before the lock, so every return from here on has to release it or hand it
  // over.
  CBuffer* buffer = m_pool->GetBuffer();
  if (!buffer) {
    RK_LOG(4) << "pull_sink::set_source_info - no buffers" << std::endl;
    return false;
  }
  mutex_lock lock(m_mutex);
  if (!qos()) {
    RK_LOG(4) << "pull_sink::set_source_info - qos not initialized" << std::endl;
    buffer->release();
    return false;
  }
  uint8_t* p = SessionMessage::prepare(buffer, kSourceInfoLength);
  SessionMessage::make(V2_SOURCE_INFO, kSourceInfoLength).write(p);
  if (info) {
    // The sink is given the clamped rate, while the receiver gets the raw code, unlike in
    // pull_reply::ok, which sends the clamped one.
    const int32_t rate = get_max_packet_rate(info->packet_rate_code);
    RK_LOG(2) << "pull_sink::set_source_info - source_ready, mpr=" << rate << std::endl;
    source_ready(static_cast<uint16_t>(rate), value);
    p[12] = 1;
    info->write(p + 13);  // the rate code as the source gave it
  } else {
    RK_LOG(2) << "pull_sink::set_source_info = 0" << std::endl;
  }
  // Still a success: source_ready has already been called if there was a description.
  if (!channel()) {
    RK_LOG(3) << "pull_sink::set_source_info - no sendrecv" << std::endl;
    buffer->release();
    return true;
  }
  // The result is not passed on, so true does not mean that the message was sent.
  send_reliable(buffer);
  return true;
}

bool pull_sink::set_server(std::string server) {
  CBuffer* buffer = m_pool->GetBuffer();
  if (!buffer) {
    RK_LOG(4) << "pull_sink::set_server - NO BUFFERS!!" << std::endl;
    return false;
  }
  uint8_t* p = SessionMessage::prepare(buffer, kRepullLength);
  SessionMessage::make(V2_REPULL_SOURCE, kRepullLength).write(p);
  message_fields::write_text(p + 12, 64, server);
  // Building the message touched just its own buffer; the lock is needed for the channel.
  mutex_lock lock(m_mutex);
  return send_reliable(buffer);
}

void pull_sink::on_qirx_reply(CBuffer* reply) {
  const uint8_t* p = SessionMessage::received(reply, SessionMessage::kWireSize);
  if (!p || SessionMessage::read(p).message_id != V2_REPULL_SOURCE) {
    network_sink::on_qirx_reply(reply);
    return;
  }
  // The receiver has moved on to the other server, whatever its result says.
  reply->release();
  // Recorded first, so that the reason is in place before network_failure ends the sink.
  record_stop_reason(kReasonRepulled);
  network_failure();
}
