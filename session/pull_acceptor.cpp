/*
 * Sorts a datagram by its message id: a port test is answered on the spot, a pull goes through the
 * opening and then admit, and anything else is declined. A false return leaves the request to
 * whoever comes next, so the decline paths write no answer. In admit the order carries the logic:
 * the server decides first, then the sink starts, then the server is told, and the ok answer is
 * written last.
 */
#include "session/pull_acceptor.h"

#include "core/CBuffer.h"
#include "core/LogWriter.h"
#include "core/byte_order.h"
#include "core/log_throttle.h"
#include "session/SessionMessage.h"
#include "session/packet_rate.h"
#include "session/pull_reply.h"
#include "session/pull_sink.h"
#include "transport/UDPSendRecv.h"

// The handler may be null: admit then declines pulls, while port tests are still answered. The
// io_context is held by reference and must outlive the acceptor.
pull_acceptor::pull_acceptor(pull_acceptor_handler* handler, boost::asio::io_context& io,
                             bool clients_allowed, bool servers_allowed)
    : m_handler(handler), m_opening(clients_allowed, servers_allowed), m_io_service(io) {}

pull_acceptor::~pull_acceptor() = default;

bool pull_acceptor::on_udp_message(CBuffer* request, CBuffer* reply,
                                   std::shared_ptr<UDPNetwork> network,
                                   boost::asio::ip::udp::endpoint source, unsigned socket_index,
                                   bool& short_keep) {
  const uint8_t* m = SessionMessage::received(request, SessionMessage::kWireSize);
  if (!m) return false;
  const uint32_t id = SessionMessage::read(m).message_id;
  RK_LOG(1) << "pull_acceptor::on_udp_message msg=" << id << std::endl;
  if (id == V2_PORT_TEST) {
    // The port is read here for the log alone, and only if 14 message bytes arrived. port_test
    // makes the same check itself and answers a shorter request with an error.
    if (const uint8_t* p = SessionMessage::received(request, pull_reply::kPortAt + 2)) {
      RK_LOG(1) << "pull_acceptor::on_udp_message V2_PORT_TEST port="
                << byte_order::load_le16(p + pull_reply::kPortAt) << std::endl;
    }
    pull_reply::port_test(request, reply);
    return true;
  }
  if (id != V2_PULL_SOURCE) return false;
  RK_LOG(1) << "pull_acceptor::on_udp_message V2_PULL_SOURCE" << std::endl;
  pull_request parsed;
  // parsed may be used only after go_on. Of the other outcomes, answered returns true because a
  // reply is already written, and the rest decline.
  const auto opened = m_opening.open(admission_opening::kLivePull, pull_request::parse, request,
                                     reply, id, parsed);
  if (opened != admission_opening::outcome::go_on) {
    return opened == admission_opening::outcome::answered;
  }
  // Made only once the opening has let the request through, so a refused one costs no channel.
  auto channel = std::make_shared<UDPSendRecv>(m_io_service, network, source, socket_index, true);
  return admit(parsed, request, reply, channel, short_keep);
}

bool pull_acceptor::admit(const pull_request& parsed, CBuffer* request, CBuffer* reply,
                          std::shared_ptr<SendRecvInterface> channel, bool& short_keep) {
  // A missing handler counts as a missing channel.
  if (!m_handler || !m_handler->pull_source_exists(parsed.stream)) {
    RK_LOG_LIMITED(3, "pull_acceptor::pull_request_message live source ")
        << parsed.stream << " not found" << std::endl;
    return false;
  }
  // The sink has to exist before the server is asked, since the request info carries it. On a
  // redirect or a refusal it is dropped here without having been started.
  auto sink =
      std::make_shared<pull_sink>(this, m_io_service, parsed.node, parsed.stream, parsed.session);
  boost::asio::ip::address_v4 address;
  channel->getEndpoint(&address, nullptr);

  const bool is_server = parsed.peer_type == PT_Server;
  pull_acceptor_handler::pull_request_info info;
  info.sink = sink;
  info.address = address.to_string();
  info.max_latency = parsed.max_latency;
  info.is_server = is_server;
  info.progressive = parsed.progressive;
  info.download = parsed.download;
  info.request_value = parsed.request_value;
  info.option = parsed.option;
  pull_acceptor_handler::pull_request_reply answer;
  const auto error = m_handler->on_pull_request(info, answer);
  if (error == pull_acceptor_handler::pull_redirect) {
    return pull_reply::redirect(reply, parsed.node, answer.address);
  }
  if (error != pull_acceptor_handler::pull_accepted) return pull_reply::error(reply, error);

  channel->addReply(request, reply);
  // Set before the sink starts and taken back if that fails. The returns above leave the caller's
  // value as it was.
  short_keep = true;
  QoSSettings qos;
  // The latency is the one the server granted, not the one the receiver asked for, which went to
  // the server in info. The rtt was already doubled by parse.
  qos.max_latency = answer.max_latency;
  qos.rtt = parsed.rtt;
  qos.extra = 1;
  if (!sink->start(parsed.ssrc, qos, is_server, channel)) {
    // Its sink has failed (at this acceptor): the server never hears of it.
    short_keep = false;
    admission_opening::log_unregistered(admission_opening::kLivePull);
    return pull_reply::error(reply, pull_acceptor_handler::pull_full);
  }
  if (answer.has_info) {
    const int32_t rate = get_max_packet_rate(answer.info.packet_rate_code);
    RK_LOG(2) << "pull_acceptor::pull_request_message - source_ready, mpr=" << rate << std::endl;
    // Without a description this step is left out here; pull_sink::set_source_info does it when it
    // is given one.
    sink->source_ready(static_cast<uint16_t>(rate), answer.value);
  } else {
    RK_LOG(2) << "pull_acceptor::pull_request_message - source not ready" << std::endl;
  }
  m_handler->on_pull_accepted(sink);
  pull_reply::connect_data data;
  data.has_info = answer.has_info;
  // Points into the local answer, which outlives the call to ok. It is set even without has_info,
  // as ok reads it only when that flag is true.
  data.info = &answer.info;
  data.ssrc = parsed.ssrc;
  data.echo = parsed.echo;
  data.max_latency = static_cast<uint16_t>(answer.max_latency);
  return pull_reply::ok(reply, data);
}

// The pointer is taken by value, which keeps the sink alive until stop returns.
void pull_acceptor::on_data_sink_fatal_error(std::shared_ptr<data_sink> sink) {
  RK_LOG(1) << "pull_acceptor::on_data_sink_fatal_error - stopping id=" << sink->get_id()
            << std::endl;
  sink->stop();
}
