#ifndef RELAYKEEPER_SESSION_DOWNLOAD_ACCEPTOR_H
#define RELAYKEEPER_SESSION_DOWNLOAD_ACCEPTOR_H

#include <cstdint>
#include <memory>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include "core/vorn_guid.h"
#include "qos/QoSSettings.h"
#include "session/acceptors_interface_handler.h"
#include "session/admission_opening.h"
#include "session/download_acceptor_handler.h"
#include "session/download_sink_handler.h"

class SendRecvInterface;

// The second acceptor of the request front: opens video-on-demand sessions for
// V2_DOWNLOAD_SOURCE (123, and 125 with an extension block) and for the V2_PULL_SOURCE
// requests the pull acceptor declined, which ask for the file of that name. Each goes
// through the admission opening (peer type, multicast, peer kind, parse); then it makes
// the session channel and asks the server object, which has the download sink made only
// once it accepts (a refusal makes no sink, and so writes none of a sink's lines); then it
// keeps the answer in the new channel, starts the sink, tells the server and writes the ok
// answer; the front and the UDPAcceptor send it.
//
// Owner: the server object, which constructs it with itself as handler. Threads: I/O pool
// threads, always inside the UDPAcceptor's lock, one request at a time. No state of its
// own but its opening's two constant flags: a refused request's channel (never started)
// goes when the call returns.
class download_acceptor : public acceptors_interface_handler, public download_sink_handler {
 public:
  download_acceptor(download_acceptor_handler* handler, boost::asio::io_context& io,
                    bool clients_allowed, bool servers_allowed);
  ~download_acceptor() override;

  // A request for a file session, whichever message asked for it.
  struct file_request {
    std::string path;
    node_guid node;
    session_guid session;
    uint64_t sink_value = 0;  // handed to the sink
    bool ignore_flow_byte = false;
    uint32_t ssrc = 0;
    uint32_t echo = 0;
    QoSSettings qos;  // the session's; the server's answer sets its latency
    // but the names, the sink's maker and the address
    download_acceptor_handler::download_request_info info;
  };
  // What differs between the two messages that ask for a file session: their opening (which
  // names their lines), how the request is read and how it is answered. The admission is the
  // same.
  struct file_message {
    const admission_opening::message* opening;
    bool (*read)(const CBuffer* request, file_request& out);
    bool (*refuse)(CBuffer* reply, download_acceptor_handler::download_acceptor_error error,
                   uint32_t message_id);
    bool (*redirect)(CBuffer* reply, const node_guid& node, const std::string& address,
                     uint32_t message_id);
    bool (*accept)(CBuffer* reply, const file_request& request,
                   const download_acceptor_handler::download_request_reply& answer,
                   const stream_guid& stream, uint32_t message_id);
    // The session's maximal packet rate from the source's packet-rate code.
    int32_t (*packet_rate)(int32_t code);
  };

  bool on_udp_message(CBuffer* request, CBuffer* reply, std::shared_ptr<UDPNetwork> network,
                      boost::asio::ip::udp::endpoint source, unsigned socket_index,
                      bool& short_keep) override;

  // A sink that fails while this acceptor is still its handler is stopped.
  void on_data_sink_fatal_error(std::shared_ptr<data_sink> sink) override;

 private:
  // For a request through its opening: asks the server, and on its acceptance keeps the
  // answer in the new channel, starts the sink, tells the server and writes the ok answer.
  bool admit(const file_message& message, file_request& parsed, CBuffer* request, CBuffer* reply,
             std::shared_ptr<SendRecvInterface> channel, bool& short_keep, uint32_t message_id);

  download_acceptor_handler* const m_handler;
  const admission_opening m_opening;
  boost::asio::io_context& m_io_service;
};

#endif
