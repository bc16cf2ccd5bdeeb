#ifndef RELAYKEEPER_SESSION_NETWORK_SINK_H
#define RELAYKEEPER_SESSION_NETWORK_SINK_H

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/system/error_code.hpp>

#include "core/mutex.h"
#include "core/thread_annotations.h"
#include "qos/QoSSendHandler.h"
#include "qos/QoSSendInterface.h"
#include "session/data_sink.h"
#include "session/network_sink_handler.h"
#include "session/receiver_contact.h"
#include "session/send_queue_probe.h"
#include "transport/SendRecvHandler.h"
#include "transport/SendRecvInterface.h"
#include "transport/datagram_batch.h"
#include "transport/native_socket.h"

class CBuffer;
class CBufferPool;
struct keep_alive;
struct migrate_request;

// The sink of a client session over a session channel: it keeps the session alive and ends
// it after 40 s of silence (checked every 4.5 s), or 10 s after its start when nothing at
// all was heard from its receiver (see receiver_contact; the check then comes at that
// time), owns the session's channel, QoS sender and a pool of 16 buffers for its own
// messages, keeps the send and receive statistics, answers the receiver's session messages
// and sends media itself, without blocking, on the network's first socket. The download
// sink and the pull sink derive from it.
//
// Owner: always a shared pointer (the server's table, the distributor, the pending check);
// the channel holds it weakly, the QoS sender by a plain pointer (the sink owns the sender).
// Threads: I/O pool threads (channel events, the check timer), distributor threads (sends),
// the server's and the HTTP thread (getters, disconnect, stop), the server's migration
// worker (the answer to a migration request, given after the call that asked).
//
// Locks, in the order they may be taken:
//  - m_mutex, the sink's lock: the flags, the time-stamp fields, the late counters, the
//    long-reply time, the direct-send state with the two batches it sends from (the pump
//    thread's while lent, its own kept one: both used only under it, which the helpers
//    that touch them assert); held while channel and sender are set up or let go and by
//    the message handlers around their changes. Callers of direct_async_send hold it, as
//    do begin_batch and end_batch. Not held by the getters, source_ready,
//    qos_packet_ready, network_failure or the download sink's set_old_data_provider.
//  - m_view_lock, a leaf: whatever other threads read while the session runs (channel and
//    sender pointers, the receiver's address, start and activity times, the statistics
//    copies, the histogram, the latency, the check timer). Every access holds it; nothing
//    is called while it is held.
// The state word and stop reason (data_sink), m_stopped, the flags other threads test and
// the receiver contact are atomic. No handler event is raised with either lock held, so a
// handler may stop the sink from within an event. The fatal error is raised at most once
// per session: the state word leaves kRunning by compare-and-swap. The members carry the
// same rules as annotations (core/thread_annotations.h), which clang checks.
class network_sink : public data_sink, public SendRecvHandler, public QoSSendHandler {
 public:
  // What the session's own messages hold at once: the answers its channel keeps for 3 s
  // (a keep-alive a second and the odd command), the five stop messages of a disconnect,
  // a reliable message until answered. Media never come from it. A buffer costs memory only
  // from its first use, so a session costs what it has had in flight, not this.
  static constexpr unsigned kPoolBuffers = 16;
  static constexpr uint32_t kBufferSize = 1452;
  static constexpr int64_t kCheckIntervalMs = 4500;
  static constexpr int64_t kTimeoutUs = 40 * 1000000LL;
  static constexpr int64_t kLongReplyMs = 2501;  // whole ms from one long keep-alive reply
  static constexpr unsigned kStopCopies = 5;
  // A session whose every send failed, other than for a full queue, for this long and
  // at least this many times ends (see note_progress).
  static constexpr int64_t kFailingUs = 1000000;
  static constexpr uint32_t kFailedSendsToEnd = 8;
  // Stop-reason words the sink records itself.
  static constexpr int32_t kReasonFailed = 3;  // time-out or send failure

  network_sink(network_sink_handler* handler, boost::asio::io_context& io, const node_guid& node,
               const stream_guid& stream, const session_guid& session);
  ~network_sink() override;

  // data_sink
  int get_type() override { return 0; }
  bool start() override EXCLUDES(m_mutex);
  bool stop() override EXCLUDES(m_mutex);
  using data_sink::send_data;
  bool send_data(CBuffer* packet, uint32_t value, uint32_t timestamp, uint32_t value2,
                 bool resume, bool flag, uint32_t source_token) override EXCLUDES(m_mutex);
  bool get_qos_settings(QoSSettings& s) override;
  // The rates as of the last keep-alive, the packet and byte counts as they stand.
  bool get_send_stats(NetSendStats* net, ArqSendStats* arq, int* limit, int* send_rate) override;
  bool get_recv_stats(NetRecvStats* net, ArqRecvStats* arq) override;
  bool get_recovery_histogram(std::vector<uint16_t>& histogram, unsigned int& latency) override;
  int life_time() override;
  bool disconnect(v2StopReason reason) override EXCLUDES(m_mutex);
  bool set_stream(const stream_guid& id) override EXCLUDES(m_mutex);
  void get_addr(std::string& address, unsigned short& port) override;
  bool configure_multicast(std::string group, unsigned short port) override EXCLUDES(m_mutex);
  bool stop_multicast() override EXCLUDES(m_mutex);
  bool give_way() override EXCLUDES(m_view_lock);

  // Set-up, in this order from a derived sink's start: start, state word to kRunning, the
  // channel's SSRC, init_network, init_qos, source_ready. false when already done, and
  // init_network's when the channel does not start (the network has no room for it).
  virtual bool init_network(std::shared_ptr<SendRecvInterface> channel) EXCLUDES(m_mutex);
  virtual bool init_qos(uint32_t ssrc, const QoSSettings& qos) EXCLUDES(m_mutex);
  virtual bool source_ready(uint16_t max_packet_rate, uint32_t source_token);

  // SendRecvHandler: the session's datagrams. Every buffer passed in is consumed.
  void on_message(CBuffer* datagram) override EXCLUDES(m_mutex);
  CBuffer* on_qirx_message(CBuffer* message) override;
  void on_qirx_reply(CBuffer* reply) override;
  void on_send_failed(CBuffer* buffer, SR_SendError error) override;
  CBuffer* on_sendrecv_need_buffer() override { return get_qos_buffer(); }

  // QoSSendHandler
  bool qos_packet_ready(CBuffer* head, CBuffer* payload, bool retransmission) override;
  CBuffer* get_qos_buffer() override;

  // Makes the session's QoS sender (the regular one here).
  virtual void create_qos() REQUIRES(m_mutex);
  // The 4.5-second check; the timer runs it, so may a test.
  virtual void check_connection_status(const boost::system::error_code& error);
  // The session has failed or ended: reported to the handler once, never with a lock held.
  virtual void network_failure() EXCLUDES(m_mutex, m_view_lock);

  // Direct sends between these two are gathered in the pump thread's batch: socket 0's
  // queue is asked at the first packet (and again after a full batch left at once), and the
  // batch goes whole when it is within the threshold; end_batch sends them. What the kernel did not take is kept
  // and goes first, before anything new is taken (see direct_async_send). Once the sends
  // keep failing (note_progress), end_batch ends the session with kReasonFailed.
  void begin_batch(datagram_batch& batch) override;
  void end_batch() override EXCLUDES(m_mutex);
  // What the kernel refused is tried again every millisecond until it has gone: no event
  // says when the kernel's queue has room again.
  int64_t pending_send_ms() override;

  // Replaces what the direct sends ask the kernel (tests).
  void set_send_queue_probe(std::shared_ptr<send_queue_probe> probe) EXCLUDES(m_mutex);

 protected:
  using clock_us = int64_t;  // microseconds of the monotonic clock (Utils::TimeUtils)

  static clock_us now_us();
  std::shared_ptr<network_sink> shared_sink();
  network_sink_handler* network_handler() const;

  std::shared_ptr<SendRecvInterface> channel() const EXCLUDES(m_view_lock);
  std::shared_ptr<QoSSendInterface> qos() const EXCLUDES(m_view_lock);
  // For create_qos: the session's sender from now on.
  void set_qos(std::shared_ptr<QoSSendInterface> qos) EXCLUDES(m_view_lock);

  // Sends the packet's valid bytes to the receiver on the first public socket, without
  // blocking, or within a batch copies them into it; false when the socket's queue is too
  // full, the send fails, or packets taken earlier that the kernel refused are still
  // waiting (they leave first). The packet stays the caller's.
  bool direct_async_send(CBuffer* packet) REQUIRES(m_mutex);

  // A whole keep-alive from a running session, seen at `now` under the sink's lock, after
  // the send statistics were refreshed and before the receiver's are stored and the answer
  // is written: the download sink adapts its packet rate here.
  virtual void keep_alive_received(const keep_alive& request, clock_us now) REQUIRES(m_mutex) {}
  // What the keep-alive's debug line adds after the session's id.
  virtual std::string keep_alive_note(const keep_alive& request) const { return {}; }
  void note_activity(clock_us now) EXCLUDES(m_view_lock);
  // The stop reason of the session's end; the first one recorded stays.
  void record_stop_reason(int32_t reason);
  // The handler agreed to pause (V2_PAUSE) or resume (V2_RESUME) the stream; no lock held.
  virtual void playback_agreed(uint32_t message_id) {}
  // Whatever the channel hands over comes from the receiver's endpoint: each handler entry
  // calls this first, with no lock held.
  void note_heard() EXCLUDES(m_mutex, m_view_lock);
  // The receiver was heard from for the first time since the answer, after the session had
  // spent its budget; no lock held.
  virtual void receiver_heard() {}

  boost::asio::io_context& m_io_service;
  const std::shared_ptr<CBufferPool> m_pool;
  std::atomic<bool> m_stopped{true};

  mutex m_mutex ACQUIRED_BEFORE(m_view_lock);
  uint32_t m_ts_offset GUARDED_BY(m_mutex) = 0;
  uint32_t m_last_ts GUARDED_BY(m_mutex) = 0;
  uint32_t m_ts_rebase GUARDED_BY(m_mutex) = 0;
  bool m_progressive GUARDED_BY(m_mutex) = false;  // the download sink's
  uint32_t m_media_ssrc GUARDED_BY(m_mutex) = 0;   // host order; media headers carry it LE
  uint32_t m_late_count GUARDED_BY(m_mutex) = 0;
  uint32_t m_late_count_at_keepalive GUARDED_BY(m_mutex) = 0;
  std::optional<clock_us> m_last_long_reply GUARDED_BY(m_mutex);
  std::optional<uint32_t> m_migrate_seq GUARDED_BY(m_mutex);  // of the last migration taken

  // Atomic: tested on other threads than those that set them.
  std::atomic<bool> m_multicast{false};
  std::atomic<bool> m_flood_paused{false};
  std::atomic<bool> m_flood_pass{false};
  std::atomic<uint32_t> m_max_packet_rate{0};  // 16 bits used
  std::atomic<uint32_t> m_source_token{0};
  // Set by every datagram the channel hands over; the budget is the derived sink's to use.
  receiver_contact m_contact;

  mutable mutex m_view_lock;
  std::shared_ptr<SendRecvInterface> m_channel GUARDED_BY(m_view_lock);
  std::shared_ptr<QoSSendInterface> m_qos GUARDED_BY(m_view_lock);
  boost::asio::ip::address_v4 m_remote_address GUARDED_BY(m_view_lock);
  uint16_t m_local_port GUARDED_BY(m_view_lock) = 0;
  uint16_t m_latency GUARDED_BY(m_view_lock) = 0;
  std::optional<clock_us> m_start_time GUARDED_BY(m_view_lock);
  std::optional<clock_us> m_last_activity GUARDED_BY(m_view_lock);
  NetSendStats m_net_send_stats GUARDED_BY(m_view_lock);
  ArqSendStats m_arq_send_stats GUARDED_BY(m_view_lock);
  NetRecvStats m_net_recv_stats GUARDED_BY(m_view_lock);
  ArqRecvStats m_arq_recv_stats GUARDED_BY(m_view_lock);
  std::vector<uint16_t> m_histogram GUARDED_BY(m_view_lock);
  boost::asio::steady_timer m_check_timer GUARDED_BY(m_view_lock);

 private:
  // Arms the next check unless the sink has stopped: in kCheckIntervalMs, or sooner when
  // the receiver's silence is due to end the session before then.
  void arm_check() EXCLUDES(m_view_lock);
  CBuffer* answer_keep_alive(CBuffer* message);
  // Notes the activity and tells whether this answer is a long one.
  bool note_keep_alive(clock_us now) REQUIRES(m_mutex);
  // The sender's current statistics into the copies the reply and the server read.
  void refresh_send_stats() REQUIRES(m_mutex);
  void store_recv_stats(const NetRecvStats& net, const ArqRecvStats& arq) REQUIRES(m_mutex);
  // Makes reply the keep-alive answer from the stored send statistics.
  bool write_keep_alive_reply(CBuffer* reply, bool long_reply, uint32_t echo)
      EXCLUDES(m_view_lock);
  void answer_stop(CBuffer* message);
  CBuffer* answer_pause_resume(uint32_t message_id);
  CBuffer* answer_update_qos(CBuffer* message);
  void take_histogram(CBuffer* message);
  CBuffer* answer_migrate(CBuffer* message);
  // Whether a migration request with this msg_seq is new: a repeat of one taken (still being
  // answered, or answered and kept by the channel) is not acted on again. `before` gets the
  // one taken until now.
  bool take_migrate_request(uint32_t seq, std::optional<uint32_t>& before) EXCLUDES(m_mutex);
  // The handler did not take the request with this msg_seq: its repeats are new again, and
  // the repeats of the one taken before it are not.
  void give_back_migrate_request(uint32_t seq, std::optional<uint32_t> before) EXCLUDES(m_mutex);
  // Writes the answer to a migration request into `reply` and takes the SSRC it names.
  void finish_migrate(const migrate_request& request, CBuffer* reply, uint32_t result,
                      uint32_t reply_value, uint32_t token) EXCLUDES(m_mutex);
  void take_multicast_answer(CBuffer* message);
  // A message too short for what its id promises: logged, not answered.
  void log_short(const char* what, const CBuffer* message) const;
  bool send_multicast_message(CBuffer* buffer, const char* what);
  // Whether the flood pause lets this packet through; m_flood_pass follows its marks.
  bool flood_passes(const CBuffer* head, const CBuffer* payload);

  // Direct sends.
  // Socket 0's queued bytes, or -1 when the queue is not tested (its size or the ioctl
  // failed).
  int queued_bytes(int fd) REQUIRES(m_mutex);
  // Whether a packet may go with `queued` bytes ahead of it (-1: untested, always).
  bool queue_allows(int queued) REQUIRES(m_mutex);
  bool note_send_result(bool sent, int error) REQUIRES(m_mutex);
  // Follows the run of failed sends (any_went: the send took at least a datagram); ends the
  // session's sending (m_sends_failed) once every send has failed for kFailingUs.
  void note_progress(bool any_went, int error) REQUIRES(m_mutex);
  bool gather(int fd, CBuffer* packet) REQUIRES(m_mutex);
  // Sends the batch; what did not go waits in m_unsent.
  void flush_batch(int fd) REQUIRES(m_mutex);
  // Sends what waits in m_unsent; true once nothing waits.
  bool send_unsent(int fd) REQUIRES(m_mutex);
  std::shared_ptr<send_queue_probe> m_probe GUARDED_BY(m_mutex);
  std::shared_ptr<const native_socket> m_socket GUARDED_BY(m_mutex);
  sockaddr_in m_endpoint GUARDED_BY(m_mutex){};
  iovec m_iov GUARDED_BY(m_mutex){};
  msghdr m_msg GUARDED_BY(m_mutex){};
  int m_send_buffer_size GUARDED_BY(m_mutex) = -1;  // -1 until the first direct send asked
  bool m_drop_logged GUARDED_BY(m_mutex) = false;
  uint32_t m_refused GUARDED_BY(m_mutex) = 0;  // packets refused in the full-queue run
  bool m_queue_error_logged GUARDED_BY(m_mutex) = false;
  uint32_t m_send_failures GUARDED_BY(m_mutex) = 0;  // failed sendmsg calls in the run
  int m_last_send_error GUARDED_BY(m_mutex) = 0;
  std::optional<clock_us> m_failing_since GUARDED_BY(m_mutex);  // first failure, none went since
  uint32_t m_hard_failures GUARDED_BY(m_mutex) = 0;
  bool m_sends_failed GUARDED_BY(m_mutex) = false;  // gave up: the session ends
  uint32_t m_skipped GUARDED_BY(m_mutex) = 0;       // packets the live path did not hand on
  // Set up by init_network.
  datagram_batch::mode m_send_mode GUARDED_BY(m_mutex) = datagram_batch::mode::single;
  // The pump thread's, lent from begin_batch to end_batch; used under m_mutex alone.
  datagram_batch* m_batch GUARDED_BY(m_mutex) = nullptr;
  bool m_batch_started GUARDED_BY(m_mutex) = false;  // its first packet came: queue asked
  bool m_batch_blocked GUARDED_BY(m_mutex) = false;  // m_unsent could not go: takes nothing
  int m_batch_queued GUARDED_BY(m_mutex) = -1;       // socket 0's queue at the first packet
  // Taken, refused by the kernel; made when needed, let go by stop. Used under m_mutex
  // alone, on the pump thread or the one that stops the session.
  std::unique_ptr<datagram_batch> m_unsent GUARDED_BY(m_mutex);
};

#endif
