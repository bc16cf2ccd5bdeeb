#ifndef RELAYKEEPER_SESSION_DOWNLOAD_ACCEPTOR_H
#define RELAYKEEPER_SESSION_DOWNLOAD_ACCEPTOR_H

#include <memory>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include "session/acceptors_interface_handler.h"
#include "session/download_acceptor_handler.h"
#include "session/download_reply.h"
#include "session/download_request.h"
#include "session/download_sink_handler.h"

class SendRecvInterface;

// The second acceptor of the request front: opens video-on-demand sessions for
// V2_DOWNLOAD_SOURCE (123, and 125 with an extension block) and for the V2_PULL_SOURCE
// requests the pull acceptor declined, which ask for the file of that name. For each it
// makes the session channel and the download sink, asks the server object and, when the
// server accepts, keeps the answer in the new channel, starts the sink, tells the server and
// writes the ok answer; the front and the UDPAcceptor send it.
//
// Owner: the server object, which constructs it with itself as handler. Threads: I/O pool
// threads, always inside the UDPAcceptor's lock, one request at a time. No state of its
// own: a refused request's channel (never started) and sink go when the call returns.
class download_acceptor : public acceptors_interface_handler, public download_sink_handler {
 public:
  using parsed_download_request = download_request;
  using download_connect_data = download_reply::connect_data;

  download_acceptor(download_acceptor_handler* handler, boost::asio::io_context& io,
                    bool clients_allowed, bool servers_allowed);
  ~download_acceptor() override;

  bool on_udp_message(CBuffer* request, CBuffer* reply, std::shared_ptr<UDPNetwork> network,
                      boost::asio::ip::udp::endpoint source, unsigned socket_index,
                      bool& short_keep) override;
  bool download_request_message(CBuffer* request, CBuffer* reply,
                                std::shared_ptr<SendRecvInterface> channel, bool is_server,
                                bool& short_keep, uint32_t message_id);
  bool pull_request_message(CBuffer* request, CBuffer* reply,
                            std::shared_ptr<SendRecvInterface> channel, bool is_server,
                            bool& short_keep);

  static bool parse_request_message(CBuffer* request, parsed_download_request& out) {
    return download_request::parse(request, out);
  }
  static bool form_reply_ok(CBuffer* reply, const download_connect_data& data,
                            uint32_t message_id) {
    return download_reply::ok(reply, data, message_id);
  }
  static bool form_reply_error(CBuffer* reply,
                               download_acceptor_handler::download_acceptor_error error,
                               uint32_t message_id) {
    return download_reply::error(reply, error, message_id);
  }
  static bool form_reply_redirect(CBuffer* reply, const node_guid& node,
                                  const std::string& address, uint32_t message_id) {
    return download_reply::redirect(reply, node, address, message_id);
  }

  // A sink that fails while this acceptor is still its handler is stopped.
  void on_data_sink_fatal_error(std::shared_ptr<data_sink> sink) override;

 private:
  // The line for an admitted session whose channel the network had no room for: the sink
  // has failed (the server took it back) and the request is answered as full.
  static void refuse_unregistered(const char* operation);

  download_acceptor_handler* const m_handler;
  const bool m_clients_allowed;
  const bool m_servers_allowed;
  boost::asio::io_context& m_io_service;
};

#endif
