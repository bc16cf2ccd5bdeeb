/*
 * Opens file sessions for two messages, a download and a pull that names a file. on_udp_message()
 * picks the message's record, whose functions read the request into a common file_request and
 * write the answers in that message's form. admit() is the shared part: it asks the handler, which
 * makes the sink through the make_sink callback, then ties the sink to its channel, starts it and
 * reports it back. The reply buffer is filled on the way and left for the caller to send.
 */
#include "session/download_acceptor.h"

#include "core/CBuffer.h"
#include "core/LogWriter.h"
#include "core/log_throttle.h"
#include "session/SessionMessage.h"
#include "session/SourceInfo.h"
#include "session/download_sink.h"
#include "session/packet_rate.h"
#include "session/download_reply.h"
#include "session/download_request.h"
#include "session/pull_reply.h"
#include "session/pull_request.h"
#include "transport/UDPSendRecv.h"

namespace {

constexpr uint8_t kSourceDownload = 12;
constexpr uint8_t kSourceTransportStream = 14;

// A file session opened by a pull is refused in the pull's terms: a missing file is a
// channel not found.
pull_acceptor_handler::pull_acceptor_error pull_error_of(
    download_acceptor_handler::download_acceptor_error e) {
  // Codes not listed, the generic error among them, become the pull's generic error, so a code
  // added to the download side is refused generically until it is mapped here.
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

using error = download_acceptor_handler::download_acceptor_error;
using file_request = download_acceptor::file_request;
using answer_figures = download_acceptor_handler::download_request_reply;

// V2_DOWNLOAD_SOURCE (123) and its extended form (125): the request names the session's
// QoS and no bit rate (the file's index decides); the answer is a download reply.
bool read_download(const CBuffer* request, file_request& out) {
  download_request parsed;
  if (!download_request::parse(request, parsed)) return false;
  out.path = parsed.path;
  out.node = parsed.node;
  out.session = parsed.session;
  out.sink_value = parsed.value;
  out.ignore_flow_byte = false;
  out.ssrc = parsed.ssrc;
  // Carried unsigned to share the field with the pull, and cast back in accept_download: an echo
  // of -1 travels as 4294967295 and returns as -1.
  out.echo = static_cast<uint32_t>(parsed.echo);
  out.qos = parsed.qos;
  // Only what the message itself says is filled in here; the path, node, session, address and
  // make_sink of info are set by admit().
  out.info.is_server = parsed.peer_type == PT_Server;
  out.info.qos.max_latency = parsed.qos.max_latency;
  out.info.request_value = parsed.request_value;
  out.info.kind = parsed.kind;
  out.info.bit_rate = 0;
  out.info.option = parsed.option;
  return true;
}

bool refuse_download(CBuffer* reply, error e, uint32_t message_id) {
  // A code outside 1 to 5 is only logged; it is still passed on to the reply as it came.
  if (e < 1 || e > 5) {
    RK_LOG(4) << "download_acceptor::form_reply_error - unsupported error from handler"
              << std::endl;
  }
  return download_reply::error(reply, e, message_id);
}

bool accept_download(CBuffer* reply, const file_request& request, const answer_figures& answer,
                     const stream_guid&, uint32_t message_id) {
  download_reply::connect_data data;
  data.ssrc = request.ssrc;
  // This is the handler's own figure, while the sink is started with what the record's packet_rate
  // function makes of it.
  data.max_packet_rate = static_cast<uint16_t>(answer.max_packet_rate);
  data.reserved = answer.reserved;
  data.max_latency = answer.max_latency;
  data.file_size = answer.file_size;
  data.duration_ms = answer.duration_ms;
  data.kind = static_cast<uint32_t>(answer.kind);
  data.echo = static_cast<int32_t>(request.echo);
  data.transport_stream = answer.transport_stream;
  data.interval = answer.interval;
  return download_reply::ok(reply, data, message_id);
}

// V2_PULL_SOURCE of a name no live channel has: the file of that name, answered in the
// pull's terms (always true but for the accepting answer).
bool read_pull_of_file(const CBuffer* request, file_request& out) {
  pull_request parsed;
  if (!pull_request::parse(request, parsed)) return false;
  // A pull names a stream, not a path: the name's text serves as the path, and admit() forms the
  // session's stream id from it.
  out.path = parsed.stream.to_string();
  out.node = parsed.node;
  out.session = parsed.session;
  out.sink_value = 0;
  out.ignore_flow_byte = true;
  out.ssrc = parsed.ssrc;
  out.echo = parsed.echo;
  // The pull supplies only the round-trip time here, so the rest starts from defaults; admit()
  // later sets the latency from the handler's answer.
  out.qos = QoSSettings();
  out.qos.rtt = parsed.rtt;
  out.qos.extra = 1;
  out.info.is_server = parsed.peer_type == PT_Server;
  out.info.qos.max_latency = parsed.max_latency;
  // With both flags set, download wins over progressive; with neither, the kind is 0.
  out.info.kind = parsed.download      ? V2_KIND_DOWNLOAD
                  : parsed.progressive ? V2_KIND_PROGRESSIVE
                                       : 0;
  out.info.request_value = parsed.request_value;
  out.info.bit_rate = static_cast<int32_t>(parsed.bit_rate);
  out.info.option = parsed.option;
  return true;
}

bool refuse_pull_of_file(CBuffer* reply, error e, uint32_t) {
  pull_reply::error(reply, pull_error_of(e));
  return true;
}

bool redirect_pull_of_file(CBuffer* reply, const node_guid& node, const std::string& address,
                           uint32_t) {
  pull_reply::redirect(reply, node, address);
  return true;
}

bool accept_pull_of_file(CBuffer* reply, const file_request& request,
                         const answer_figures& answer, const stream_guid& stream, uint32_t) {
  SourceInfo description;
  description.source_type = answer.transport_stream ? kSourceTransportStream : kSourceDownload;
  description.packet_rate_code = static_cast<uint16_t>(answer.max_packet_rate);
  description.reserved = static_cast<uint32_t>(answer.reserved);
  description.file_size = answer.file_size;
  description.interval = answer.interval;
  // Rounds to the nearest second: 1499 ms gives 1, 1500 ms gives 2. The sum is made in 64 bits so
  // that adding 500 cannot wrap a duration near the 32-bit limit down to 0.
  description.duration = static_cast<uint32_t>((uint64_t{answer.duration_ms} + 500) / 1000);
  description.stream_id = stream.to_string();
  pull_reply::connect_data data;
  data.has_info = true;
  // Points at the local above, which therefore has to live until ok() has written the reply.
  data.info = &description;
  data.ssrc = request.ssrc;
  data.echo = request.echo;
  data.flag = answer.kind == V2_KIND_PROGRESSIVE || answer.kind == V2_KIND_DOWNLOAD ? 1 : 0;
  data.max_latency = answer.max_latency;
  return pull_reply::ok(reply, data);
}

// Not to be confused with admission_opening::kDownload, which it points to: that record serves the
// opening, this one the whole exchange. The last entry is the function that turns the answered
// packet rate into the one the sink starts with, and it differs between the two messages.
const download_acceptor::file_message kDownload{
    &admission_opening::kDownload, read_download,   refuse_download,
    download_reply::redirect,      accept_download, get_max_vod_packet_rate,
};
const download_acceptor::file_message kPullOfFile{
    &admission_opening::kPullOfFile, read_pull_of_file,   refuse_pull_of_file,
    redirect_pull_of_file,           accept_pull_of_file, get_max_packet_rate,
};

}  // namespace

// The handler may be null; admit() then refuses each request with a generic error.
download_acceptor::download_acceptor(download_acceptor_handler* handler,
                                     boost::asio::io_context& io, bool clients_allowed,
                                     bool servers_allowed)
    : m_handler(handler), m_opening(clients_allowed, servers_allowed), m_io_service(io) {}

download_acceptor::~download_acceptor() = default;

bool download_acceptor::on_udp_message(CBuffer* request, CBuffer* reply,
                                       std::shared_ptr<UDPNetwork> network,
                                       boost::asio::ip::udp::endpoint source,
                                       unsigned socket_index, bool& short_keep) {
  // A datagram too short for a session message is declined, not answered, since its message id
  // cannot be read.
  const uint8_t* m = SessionMessage::received(request, SessionMessage::kWireSize);
  if (!m) return false;
  const uint32_t id = SessionMessage::read(m).message_id;
  RK_LOG(1) << "download_acceptor::on_udp_message msg=" << id << std::endl;
  const bool download = id == V2_DOWNLOAD_SOURCE || id == V2_DOWNLOAD_SOURCE_EXT;
  // Other ids are declined before the reply is touched, so the next acceptor gets a clean buffer.
  if (!download && id != V2_PULL_SOURCE) return false;
  RK_LOG(1) << "download_acceptor::on_udp_message "
            << (download ? "V2_DOWNLOAD_SOURCE" : "V2_PULL_SOURCE") << std::endl;

  const file_message& message = download ? kDownload : kPullOfFile;
  file_request parsed;
  const auto opened = m_opening.open(*message.opening, message.read, request, reply, id, parsed);
  // Answered means the reply already holds a refusal, so the request is claimed with true;
  // declined returns false and lets the next acceptor look at it.
  if (opened != admission_opening::outcome::go_on) {
    return opened == admission_opening::outcome::answered;
  }
  // Made only once the opening has passed, so a refused or declined request costs no channel.
  auto channel = std::make_shared<UDPSendRecv>(m_io_service, network, source, socket_index, true);
  return admit(message, parsed, request, reply, channel, short_keep, id);
}

// Decides over a parsed request and writes exactly one answer through the message's record: a
// refusal, a redirect or an acceptance. The sink is started before the acceptance is written,
// because a failed start must still turn into a refusal.
bool download_acceptor::admit(const file_message& message, file_request& parsed, CBuffer* request,
                              CBuffer* reply, std::shared_ptr<SendRecvInterface> channel,
                              bool& short_keep, uint32_t message_id) {
  const auto refuse = [&](download_acceptor_handler::download_acceptor_error e) {
    return message.refuse(reply, e, message_id);
  };
  stream_guid stream;
  if (!download_sink::form_stream_id(parsed.path, stream)) {
    RK_LOG_LIMITED_AS(4, "download_acceptor - failed to generate stream id")
        << message.opening->operation << " - failed to generate stream id. path=" << parsed.path
        << std::endl;
    refuse(download_acceptor_handler::download_generic_error);
    return true;
  }
  std::shared_ptr<download_sink> sink;
  download_acceptor_handler::download_request_info& info = parsed.info;
  info.path = parsed.path;
  info.node = parsed.node;
  info.session = parsed.session;
  // Captures this function's locals by reference, so the handler may call it only while
  // on_download_request runs. Setting the outer sink is how admit() gets hold of what the handler
  // accepted.
  info.make_sink = [&] {
    // The acceptor is the sink's first handler, so a fatal error raised before the server takes
    // over ends in on_data_sink_fatal_error below.
    sink = std::make_shared<download_sink>(this, m_io_service, parsed.path, parsed.node,
                                           parsed.session, stream, parsed.sink_value,
                                           parsed.ignore_flow_byte);
    return sink;
  };
  info.address = address_of(*channel);
  download_acceptor_handler::download_request_reply answer;
  const auto result = m_handler ? m_handler->on_download_request(info, answer)
                                : download_acceptor_handler::download_generic_error;
  // Taken before the general refusal because a redirect has its own answer form, with the address
  // the handler chose.
  if (result == download_acceptor_handler::download_redirect) {
    return message.redirect(reply, parsed.node, answer.address, message_id);
  }
  if (result != download_acceptor_handler::download_accepted) return refuse(result);
  // An acceptance is the server's only when it made the sink it accepted.
  if (!sink) return refuse(download_acceptor_handler::download_generic_error);

  RK_LOG(1) << "download_acceptor::download_request_message - all ok" << std::endl;
  short_keep = true;
  // The channel keeps this very reply buffer, which is still to be written: accept or refuse below
  // fills in what it will hold.
  channel->addReply(request, reply);
  QoSSettings qos = parsed.qos;
  // The granted latency replaces the requested one, so sink and reply agree: if 2000 is asked for
  // and 500 granted, both use 500.
  qos.max_latency = answer.max_latency;
  if (!sink->start(answer.kind != 0, parsed.ssrc, qos,
                   static_cast<uint16_t>(message.packet_rate(answer.max_packet_rate)),
                   info.is_server, channel)) {
    // Without a running session, the reply must not be treated as one that a session's channel
    // keeps.
    short_keep = false;
    admission_opening::log_unregistered(*message.opening);
    return refuse(download_acceptor_handler::download_full);
  }
  // No null check is needed: only a handler's own acceptance leads here. It is told after the
  // start, so the sink it receives is already running.
  m_handler->on_download_accepted(sink);
  return message.accept(reply, parsed, answer, stream, message_id);
}

void download_acceptor::on_data_sink_fatal_error(std::shared_ptr<data_sink> sink) {
  RK_LOG(1) << "download_acceptor::on_data_sink_fatal_error - stopping id=" << sink->get_id()
            << std::endl;
  // The shared pointer passed in holds the sink until stop() returns, even if its other owners let
  // go meanwhile.
  sink->stop();
}
