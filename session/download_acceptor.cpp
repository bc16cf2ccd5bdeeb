#include "session/download_acceptor.h"

#include "core/CBuffer.h"
#include "core/LogWriter.h"
#include "core/log_throttle.h"
#include "session/SessionMessage.h"
#include "session/SourceInfo.h"
#include "session/download_sink.h"
#include "session/packet_rate.h"
#include "session/pull_acceptor.h"
#include "session/pull_reply.h"
#include "session/pull_request.h"
#include "transport/UDPSendRecv.h"

namespace {

constexpr uint8_t kSourceDownload = 12;
constexpr uint8_t kSourceTransportStream = 14;

const char* peer_kind(bool is_server) { return is_server ? "servers" : "clients"; }

// A file session opened by a pull is refused in the pull's terms: a missing file is a
// channel not found.
pull_acceptor_handler::pull_acceptor_error pull_error_of(
    download_acceptor_handler::download_acceptor_error e) {
  switch (e) {
    case download_acceptor_handler::download_file_not_found:
      return pull_acceptor_handler::pull_channel_not_found;
    case download_acceptor_handler::download_full:
      return pull_acceptor_handler::pull_full;
    case download_acceptor_handler::download_not_supported:
      return pull_acceptor_handler::pull_not_supported;
    case download_acceptor_handler::download_already_connected:
      return pull_acceptor_handler::pull_already_connected;
    default:
      return pull_acceptor_handler::pull_generic_error;
  }
}

std::string address_of(SendRecvInterface& channel) {
  boost::asio::ip::address_v4 address;
  channel.getEndpoint(&address, nullptr);
  return address.to_string();
}

}  // namespace

download_acceptor::download_acceptor(download_acceptor_handler* handler,
                                     boost::asio::io_context& io, bool clients_allowed,
                                     bool servers_allowed)
    : m_handler(handler),
      m_clients_allowed(clients_allowed),
      m_servers_allowed(servers_allowed),
      m_io_service(io) {}

download_acceptor::~download_acceptor() = default;

bool download_acceptor::on_udp_message(CBuffer* request, CBuffer* reply,
                                       std::shared_ptr<UDPNetwork> network,
                                       boost::asio::ip::udp::endpoint source,
                                       unsigned socket_index, bool& short_keep) {
  const uint8_t* m = SessionMessage::received(request, SessionMessage::kWireSize);
  if (!m) return false;
  const uint32_t id = SessionMessage::read(m).message_id;
  RK_LOG(1) << "download_acceptor::on_udp_message msg=" << id << std::endl;
  const bool download = id == V2_DOWNLOAD_SOURCE || id == V2_DOWNLOAD_SOURCE_EXT;
  if (!download && id != V2_PULL_SOURCE) return false;

  bool is_server = false;
  if (download) {
    RK_LOG(1) << "download_acceptor::on_udp_message V2_DOWNLOAD_SOURCE" << std::endl;
    uint8_t peer = 0;
    if (!download_request::peer_type_of(request, peer)) {
      RK_LOG_LIMITED(4, "download_acceptor::download_request_message - failed to parse message")
          << std::endl;
      download_reply::error(reply, download_acceptor_handler::download_generic_error, id);
      return true;
    }
    if (peer == PT_Multi) {
      RK_LOG_LIMITED(5,
                     "download_acceptor::on_udp_message V2_DOWNLOAD_SOURCE PT_Multi not supported")
          << std::endl;
      return false;
    }
    is_server = peer == PT_Server;
  } else {
    RK_LOG(1) << "download_acceptor::on_udp_message V2_PULL_SOURCE" << std::endl;
    const auto screen = pull_acceptor::screen_peer(
        request, reply, "download_acceptor::pull_request_message", is_server);
    if (screen != pull_acceptor::peer_screen::go_on) {
      return screen == pull_acceptor::peer_screen::answered;
    }
  }
  auto channel = std::make_shared<UDPSendRecv>(m_io_service, network, source, socket_index, true);
  return download
             ? download_request_message(request, reply, channel, is_server, short_keep, id)
             : pull_request_message(request, reply, channel, is_server, short_keep);
}

bool download_acceptor::download_request_message(CBuffer* request, CBuffer* reply,
                                                 std::shared_ptr<SendRecvInterface> channel,
                                                 bool is_server, bool& short_keep,
                                                 uint32_t message_id) {
  if (!(is_server ? m_servers_allowed : m_clients_allowed)) {
    RK_LOG_LIMITED(3, "download_acceptor::download_request_message - ")
        << peer_kind(is_server) << " not supported" << std::endl;
    download_reply::error(reply, download_acceptor_handler::download_not_supported, message_id);
    return true;
  }
  download_request parsed;
  if (!download_request::parse(request, parsed)) {
    RK_LOG_LIMITED(4, "download_acceptor::download_request_message - failed to parse message")
        << std::endl;
    download_reply::error(reply, download_acceptor_handler::download_generic_error, message_id);
    return true;
  }
  const std::string address = address_of(*channel);
  stream_guid stream;
  if (!download_sink::form_stream_id(parsed.path, stream)) {
    RK_LOG_LIMITED(4,
                   "download_acceptor::download_request_message - failed to generate stream id. "
                   "path=")
        << parsed.path << std::endl;
    download_reply::error(reply, download_acceptor_handler::download_generic_error, message_id);
    return true;
  }
  auto sink = std::make_shared<download_sink>(this, m_io_service, parsed.path, parsed.node,
                                              parsed.session, stream, parsed.value, false);
  download_acceptor_handler::download_request_info info;
  info.sink = sink;
  info.address = address;
  info.is_server = parsed.peer_type == PT_Server;
  info.qos.max_latency = parsed.qos.max_latency;
  info.request_value = parsed.request_value;
  info.kind = parsed.kind;
  info.bit_rate = 0;  // this request names no rate: the file's index decides
  info.option = parsed.option;
  download_acceptor_handler::download_request_reply answer;
  const auto result = m_handler ? m_handler->on_download_request(info, answer)
                                : download_acceptor_handler::download_generic_error;
  if (result == download_acceptor_handler::download_redirect) {
    return download_reply::redirect(reply, parsed.node, answer.address, message_id);
  }
  if (result != download_acceptor_handler::download_accepted) {
    if (result < 1 || result > 5) {
      RK_LOG(4) << "download_acceptor::form_reply_error - unsupported error from handler"
                << std::endl;
    }
    return download_reply::error(reply, result, message_id);
  }

  RK_LOG(2) << "download_acceptor::download_request_message - all ok" << std::endl;
  short_keep = true;
  channel->addReply(request, reply);
  QoSSettings qos = parsed.qos;
  qos.max_latency = answer.max_latency;
  if (!sink->start(answer.kind != 0, parsed.ssrc, qos,
                   static_cast<uint16_t>(get_max_vod_packet_rate(answer.max_packet_rate)),
                   is_server, channel)) {
    short_keep = false;
    refuse_unregistered("download_request_message");
    return download_reply::error(reply, download_acceptor_handler::download_full, message_id);
  }
  m_handler->on_download_accepted(sink);
  download_connect_data data;
  data.ssrc = parsed.ssrc;
  data.max_packet_rate = static_cast<uint16_t>(answer.max_packet_rate);
  data.reserved = answer.reserved;
  data.max_latency = answer.max_latency;
  data.file_size = answer.file_size;
  data.duration_ms = answer.duration_ms;
  data.kind = static_cast<uint32_t>(answer.kind);
  data.echo = parsed.echo;
  data.transport_stream = answer.transport_stream;
  data.interval = answer.interval;
  return download_reply::ok(reply, data, message_id);
}

bool download_acceptor::pull_request_message(CBuffer* request, CBuffer* reply,
                                             std::shared_ptr<SendRecvInterface> channel,
                                             bool is_server, bool& short_keep) {
  if (!(is_server ? m_servers_allowed : m_clients_allowed)) {
    RK_LOG_LIMITED(3, "download_acceptor::pull_request_message - ")
        << peer_kind(is_server) << " not supported" << std::endl;
    pull_reply::error(reply, pull_acceptor_handler::pull_not_supported);
    return true;
  }
  pull_request parsed;
  if (!pull_request::parse(request, parsed)) {
    RK_LOG_LIMITED(4, "download_acceptor::pull_request_message - failed to parse request message")
        << std::endl;
    pull_reply::error(reply, pull_acceptor_handler::pull_generic_error);
    return true;
  }
  const std::string path = parsed.stream.to_string();
  const std::string address = address_of(*channel);
  stream_guid stream;
  if (!download_sink::form_stream_id(path, stream)) {
    RK_LOG_LIMITED(4,
                   "download_acceptor::pull_request_message - failed to generate stream id. path=")
        << path << std::endl;
    pull_reply::error(reply, pull_acceptor_handler::pull_generic_error);
    return true;
  }
  auto sink = std::make_shared<download_sink>(this, m_io_service, path, parsed.node,
                                              parsed.session, stream, 0, true);
  download_acceptor_handler::download_request_info info;
  info.sink = sink;
  info.address = address;
  info.is_server = parsed.peer_type == PT_Server;
  info.qos.max_latency = parsed.max_latency;
  info.kind = parsed.download ? V2_KIND_DOWNLOAD : parsed.progressive ? V2_KIND_PROGRESSIVE : 0;
  info.request_value = parsed.request_value;
  info.bit_rate = static_cast<int32_t>(parsed.bit_rate);
  info.option = parsed.option;
  download_acceptor_handler::download_request_reply answer;
  const auto result = m_handler ? m_handler->on_download_request(info, answer)
                                : download_acceptor_handler::download_generic_error;
  if (result == download_acceptor_handler::download_redirect) {
    pull_reply::redirect(reply, parsed.node, answer.address);
    return true;
  }
  if (result != download_acceptor_handler::download_accepted) {
    pull_reply::error(reply, pull_error_of(result));
    return true;
  }

  RK_LOG(2) << "download_acceptor::download_request_message - all ok" << std::endl;
  short_keep = true;
  channel->addReply(request, reply);
  QoSSettings qos;
  qos.max_latency = answer.max_latency;
  qos.rtt = parsed.rtt;
  qos.extra = 1;
  if (!sink->start(answer.kind != 0, parsed.ssrc, qos,
                   static_cast<uint16_t>(get_max_packet_rate(answer.max_packet_rate)), is_server,
                   channel)) {
    short_keep = false;
    refuse_unregistered("pull_request_message");
    pull_reply::error(reply, pull_acceptor_handler::pull_full);
    return true;
  }
  m_handler->on_download_accepted(sink);
  SourceInfo description;
  description.source_type = answer.transport_stream ? kSourceTransportStream : kSourceDownload;
  description.packet_rate_code = static_cast<uint16_t>(answer.max_packet_rate);
  description.reserved = static_cast<uint32_t>(answer.reserved);
  description.file_size = answer.file_size;
  description.interval = answer.interval;
  description.duration = static_cast<uint32_t>((uint64_t{answer.duration_ms} + 500) / 1000);
  description.stream_id = stream.to_string();
  pull_reply::connect_data data;
  data.has_info = true;
  data.info = &description;
  data.ssrc = parsed.ssrc;
  data.echo = parsed.echo;
  data.flag = answer.kind == V2_KIND_PROGRESSIVE || answer.kind == V2_KIND_DOWNLOAD ? 1 : 0;
  data.max_latency = answer.max_latency;
  return pull_reply::ok(reply, data);
}

void download_acceptor::refuse_unregistered(const char* operation) {
  RK_LOG_LIMITED_AS(3, "download_acceptor - the session's channel could not be registered")
      << "download_acceptor::" << operation
      << " - the session's channel could not be registered: server full" << std::endl;
}

void download_acceptor::on_data_sink_fatal_error(std::shared_ptr<data_sink> sink) {
  RK_LOG(1) << "download_acceptor::on_data_sink_fatal_error - stopping id=" << sink->get_id()
            << std::endl;
  sink->stop();
}
