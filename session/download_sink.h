#ifndef RELAYKEEPER_SESSION_DOWNLOAD_SINK_H
#define RELAYKEEPER_SESSION_DOWNLOAD_SINK_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "qos/old_data_provider.h"
#include "session/download_sink_handler.h"
#include "session/late_queue.h"
#include "session/network_sink.h"
#include "session/packet_rate_control.h"
#include "session/packet_rate_map.h"
#include "session/play_rate_lease.h"

class Ticks;

// The server's end of one video-on-demand session, progressive play or download. The
// distributor pushes the file's packets in (send_data); the sink stamps each with the media
// header and sends it itself on the public socket, within its packet-rate limit. Numbers
// the receiver asks for again are noted (give_late_data, through the progressive sender),
// which wakes the pump thread, and re-read from the late-data provider at the source's next
// send_data (a null packet when nothing new is due), ahead of any new packet and within the
// same limit. Until the receiver is heard from, new packets stay within the budget
// receiver_contact sets from the first limit. Every packet it sends, new or late, is
// counted into the QoS sender's send statistics, which the keep-alive replies, the pages
// and the server's totals report.
// Keep-alives adapt the limit; every change moves the 3-bit flow-control sequence on, which
// the handler passes to the file source.
//
// Owner: always a shared pointer (the server's table, the distributor, the pending check).
// Threads: distributor threads (send_data), I/O pool threads (the channel's events, the
// check), the server's threads (getters, stop).
//
// Locks: the network sink's m_mutex guards the late numbers, the pump thread's wake, the
// rate control and the play-rate lease; send_data, the keep-alive, the check and the retransmission requests
// (network_sink::on_message) take it, and give_late_data and fast_send run under it. The late
// provider is an atomic pointer that set_old_data_provider changes without any lock.
// on_vod_sink_flowcontrol and the check's on_data_sink_setrate are raised with m_mutex held;
// those handlers must not call back into the sink. The limit and send rate the server reads
// are published in atomics, so get_send_stats takes no lock. The shared map of learned
// limits has a lock of its own, taken after m_mutex.
class download_sink : public network_sink, public old_data_provider {
 public:
  download_sink(download_sink_handler* handler, boost::asio::io_context& io,
                const std::string& file_name, const node_guid& node, const session_guid& session,
                const stream_guid& stream, uint64_t value, bool ignore_flow_byte);
  ~download_sink() override;

  // The stream id of a session for the file at path (see vod_stream_id).
  static bool form_stream_id(const std::string& path, stream_guid& id);
  // The limits learned per client address, shared by every download session.
  static packet_rate_map& rate_map();

  using network_sink::start;
  // false when the session could not be set up; when its channel did not start, the sink
  // has reported its fatal error.
  bool start(bool progressive, uint32_t ssrc, const QoSSettings& qos, uint16_t max_packet_rate,
             bool connect_flag, std::shared_ptr<SendRecvInterface> channel);
  bool stop() override;

  using network_sink::send_data;
  // Sends the late packets first, then this one; false: the packet did not go out now (the
  // source keeps it and offers it again). A null packet only sends late packets.
  bool send_data(CBuffer* packet, uint32_t sequence, std::shared_ptr<Ticks> clock, bool resume,
                 bool flag) override;
  bool get_send_stats(NetSendStats* net, ArqSendStats* arq, int* limit, int* send_rate) override;
  // Where packets asked for again are read (null: nowhere; they are dropped). Takes no lock
  // and works whether or not the session has a sender; always true. Each send_data reads the
  // provider once and uses it to its end, so whoever clears or replaces it must not let the
  // old one go while a send_data may run: the distributor does both on the thread that sends.
  bool set_old_data_provider(old_data_provider* p) override;
  // A new source's maximum: the limit keeps its proportion to it, with a new window and
  // flow-control sequence when it changes (see packet_rate_control::change_maximum).
  void set_max_packet_rate(uint16_t max_packet_rate) override;

  bool init_network(std::shared_ptr<SendRecvInterface> channel) override;
  CBuffer* on_qirx_message(CBuffer* message) override;
  bool qos_packet_ready(CBuffer* head, CBuffer* payload, bool retransmission) override;
  void create_qos() override REQUIRES(m_mutex);
  void check_connection_status(const boost::system::error_code& error) override;

  // The first number of a run asked for again wakes the pump thread, which may be asleep
  // until its sources' time; the source's next work() sends it, new packet or not.
  void set_wake(std::function<void()> wake) override;
  // Numbers asked for again wait for the rate window only: the time it has room again.
  int64_t pending_send_ms() override;
  bool waits_for_receiver() override { return m_contact.holding(); }
  // Notes the number for the next send and wakes the pump thread; always null. The
  // retransmission request's path calls it, inside network_sink::on_message.
  CBuffer* give_late_data(unsigned long sequence) override REQUIRES(m_mutex);
  // The lines of a re-send the rate window refused.
  void log_refusal(clock_us now) REQUIRES(m_mutex);
  // Sends one late packet within the limit.
  bool fast_send(CBuffer* packet) REQUIRES(m_mutex);

  bool connect_flag() const { return m_connect_flag; }
  const std::string& file_name() const { return m_file_name; }

 private:
  void keep_alive_received(const keep_alive& request, clock_us now) override REQUIRES(m_mutex);
  std::string keep_alive_note(const keep_alive& request) const override;
  // The flow byte as the rate control takes it: -1 where the session ignores it (a pull).
  int flow_of(const keep_alive& request) const;
  CBuffer* answer_seek(CBuffer* message, uint32_t message_id);
  void take_play_rate(CBuffer* message);
  void playback_agreed(uint32_t message_id) override;
  // Its budget was spent before its receiver was heard: a break of the stream for the rate
  // control, and wakes the pump thread, which has stopped passing for this session
  // (waits_for_receiver).
  void receiver_heard() override;
  // Tells the rate control the stream paused, resumed or moved.
  void playback_changed(packet_rate_control::playback what);
  // Makes the rate state visible to get_send_stats and the log lines, and tells the handler
  // when the flow-control sequence moved on.
  void publish_rate(bool flow_moved) REQUIRES(m_mutex);
  download_sink_handler* download_handler() const;

  const std::string m_file_name;
  const uint64_t m_value;  // handed in by the request, read by nobody
  const bool m_ignore_flow_byte;
  std::atomic<bool> m_connect_flag{false};

  std::atomic<old_data_provider*> m_late_provider{nullptr};

  late_queue m_late GUARDED_BY(m_mutex);
  std::function<void()> m_wake GUARDED_BY(m_mutex);
  packet_rate_control m_rate GUARDED_BY(m_mutex);
  play_rate_lease m_playrate GUARDED_BY(m_mutex);

  // Copies for readers without the lock.
  std::atomic<uint32_t> m_limit_view{0xFFFFFFFFu};
  std::atomic<uint32_t> m_send_rate_view{0};
  std::atomic<uint32_t> m_flow_view{0};
};

#endif
