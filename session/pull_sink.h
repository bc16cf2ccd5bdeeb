#ifndef RELAYKEEPER_SESSION_PULL_SINK_H
#define RELAYKEEPER_SESSION_PULL_SINK_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "session/network_sink.h"

// The server's end of a live pull: a network sink that can tell the receiver the pulled
// source's description (V2_SOURCE_INFO) and send it on to another server (V2_REPULL_SOURCE),
// and that ends when the receiver answers the latter. Only the pull acceptor's acceptance
// path makes one, which this server (without live channels) never takes.
//
// Owner and threads: those of the network sink. set_source_info and set_server hold the
// sink's m_mutex while they hand their message to the channel.
class pull_sink : public network_sink {
 public:
  static constexpr int32_t kReasonRepulled = 12;

  pull_sink(network_sink_handler* handler, boost::asio::io_context& io, const node_guid& node,
            const stream_guid& stream, const session_guid& session);
  ~pull_sink() override;

  using network_sink::start;
  // As the download sink's: a channel that did not start is a fatal error.
  bool start(uint32_t ssrc, const QoSSettings& qos, bool is_server,
             std::shared_ptr<SendRecvInterface> channel);
  bool set_source_info(SourceInfo* info, uint32_t value) override;
  bool set_server(std::string server) override;
  void on_qirx_reply(CBuffer* reply) override;

  bool is_server() const { return m_is_server; }

 private:
  // Sends a kept, re-sent message; m_mutex held. False, with the buffer released, without
  // a channel.
  bool send_reliable(CBuffer* buffer);

  std::atomic<bool> m_is_server{false};
};

#endif
