#include "session/network_sink.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "core/CBuffer.h"
#include "core/CBufferPool.h"
#include "core/LogWriter.h"
#include "core/TimeUtils.h"
#include "core/byte_order.h"
#include "core/log_throttle.h"
#include "core/mutex_lock.h"
#include "qos/QoSSend.h"
#include "session/SessionMessage.h"
#include "session/keep_alive.h"
#include "session/stop_message.h"
#include "transport/RtpHeader.h"

network_sink::network_sink(network_sink_handler* handler, boost::asio::io_context& io,
                           const node_guid& node, const stream_guid& stream,
                           const session_guid& session)
    : data_sink(handler, node, stream, session),
      m_io_service(io),
      m_pool(std::make_shared<CBufferPool>(kBufferSize, 0)),
      m_check_timer(io),
      m_probe(send_queue_probe::system()) {
  RK_LOG(1) << "network_sink::network_sink" << std::endl;
  m_pool->set_size(kPoolBuffers);
}

network_sink::~network_sink() {
  m_stopped = true;
  RK_LOG(1) << "network_sink::~network_sink" << std::endl;
  m_check_timer.cancel();
}

network_sink::clock_us network_sink::now_us() {
  return Utils::TimeUtils::queryPerformanceCounter();
}

std::shared_ptr<network_sink> network_sink::shared_sink() {
  return std::static_pointer_cast<network_sink>(shared_from_this());
}

network_sink_handler* network_sink::network_handler() const {
  return dynamic_cast<network_sink_handler*>(handler());
}

std::shared_ptr<SendRecvInterface> network_sink::channel() const {
  mutex_lock view(m_view_lock);
  return m_channel;
}

std::shared_ptr<QoSSendInterface> network_sink::qos() const {
  mutex_lock view(m_view_lock);
  return m_qos;
}

void network_sink::set_qos(std::shared_ptr<QoSSendInterface> qos) {
  mutex_lock view(m_view_lock);
  m_qos = std::move(qos);
}

void network_sink::set_send_queue_probe(std::shared_ptr<send_queue_probe> probe) {
  mutex_lock lock(m_mutex);
  m_probe = std::move(probe);
}

void network_sink::record_stop_reason(int32_t reason) {
  int32_t none = 0;
  m_stop_reason.compare_exchange_strong(none, reason);
}

void network_sink::note_activity(clock_us now) {
  mutex_lock view(m_view_lock);
  m_last_activity = now;
}

// ---- life ----

bool network_sink::start() {
  mutex_lock lock(m_mutex);
  if (!m_stopped) return false;
  m_stopped = false;
  RK_LOG(1) << "network_sink::start id = " << m_id << std::endl;
  const clock_us now = now_us();
  {
    mutex_lock view(m_view_lock);
    m_start_time = now;
    m_last_activity = now;
  }
  arm_check();
  return true;
}

void network_sink::arm_check() {
  mutex_lock view(m_view_lock);
  // Tested under the timer's lock: stop sets the flag before it cancels, so a check that
  // races stop either sees the flag here or has its wait cancelled.
  if (m_stopped) return;
  int64_t wait_ms = kCheckIntervalMs;
  if (!m_contact.heard() && m_start_time) {
    const int64_t silent_end_ms =
        (*m_start_time + receiver_contact::kSilentTimeoutUs - now_us() + 999) / 1000;
    wait_ms = std::clamp<int64_t>(silent_end_ms, 1, kCheckIntervalMs);
  }
  m_check_timer.expires_after(std::chrono::milliseconds(wait_ms));
  m_check_timer.async_wait([self = shared_sink()](const boost::system::error_code& error) {
    self->check_connection_status(error);
  });
}

void network_sink::check_connection_status(const boost::system::error_code& error) {
  if (error || state() == kIdle || m_stopped) return;
  bool timed_out;
  bool silent;
  uint32_t send_rate;
  {
    mutex_lock view(m_view_lock);
    const clock_us now = now_us();
    timed_out = !m_last_activity || *m_last_activity + kTimeoutUs < now;
    silent = m_start_time && m_contact.silent_too_long(*m_start_time, now);
    send_rate = m_net_send_stats.packet_rate;
  }
  if (silent) {
    // Any sender can start such a session for an address it names: one line for them all.
    RK_LOG_LIMITED(3,
                   "network_sink::check_connection_status - nothing heard from the "
                   "receiver since the answer; TIME OUT id = ")
        << m_id << std::endl;
    record_stop_reason(kReasonFailed);
    network_failure();
    return;
  }
  if (timed_out) {
    RK_LOG(3) << "network_sink::check_connection_status - " << m_id << " - TIME OUT" << std::endl;
    record_stop_reason(kReasonFailed);
    network_failure();
    return;
  }
  network_sink_handler* h = network_handler();
  if (h && static_cast<int32_t>(m_max_packet_rate.load()) < static_cast<int32_t>(send_rate))
    h->on_network_sink_warning(shared_sink(), NETWORK_WARNING_PACKET_RATE);
  arm_check();
}

void network_sink::network_failure() {
  int32_t current = m_state.load();
  do {
    if (current == kIdle) return;  // reported before
  } while (!m_state.compare_exchange_weak(current, kIdle));
  {
    mutex_lock view(m_view_lock);
    m_check_timer.cancel();
  }
  if (data_sink_handler* h = handler()) {
    h->on_data_sink_fatal_error(shared_from_this());
  } else {
    RK_LOG(3) << "network_sink::network_failure - no handler" << std::endl;
  }
}

bool network_sink::stop() {
  mutex_lock lock(m_mutex);
  if (m_stopped) return false;
  RK_LOG(2) << "network_sink::stop id = " << m_id << std::endl;
  m_stopped = true;
  // Nothing more goes out, and the pump thread must not keep coming back for it.
  m_unsent.reset();
  std::shared_ptr<SendRecvInterface> channel;
  std::shared_ptr<QoSSendInterface> qos;
  {
    mutex_lock view(m_view_lock);
    channel = std::move(m_channel);
    qos = std::move(m_qos);
    m_check_timer.cancel();
    m_histogram.clear();
  }
  if (channel) channel->stop();
  if (qos) {
    NetSendStats last;
    qos->PeekNetStats(&last);
    qos->stop();
    mutex_lock view(m_view_lock);  // the counts get_send_stats gives from now on
    m_net_send_stats.packets = last.packets;
    m_net_send_stats.kbytes = last.kbytes;
  }
  return true;
}

bool network_sink::give_way() {
  const clock_us now = now_us();
  std::optional<clock_us> start;
  {
    mutex_lock view(m_view_lock);
    start = m_start_time;
  }
  // A sink never started has no receiver to wait for.
  if (!m_contact.give_way(start.value_or(now - receiver_contact::kGraceUs), now)) return false;
  record_stop_reason(kReasonFailed);
  return true;
}

void network_sink::note_heard() {
  if (m_contact.hear() && m_contact.spent()) receiver_heard();
}

bool network_sink::disconnect(v2StopReason reason) {
  mutex_lock lock(m_mutex);
  if (m_stopped) return false;
  const std::shared_ptr<SendRecvInterface> ch = channel();
  if (!ch) return true;
  for (unsigned i = 0; i < kStopCopies; ++i) {
    CBuffer* buffer = m_pool->GetBuffer();
    if (!buffer) return false;  // the copies already sent stay sent
    stop_message::write(buffer, reason);
    ch->send_qirx_message(buffer, false, false, false, true);
  }
  return true;
}

void network_sink::on_send_failed(CBuffer* buffer, SR_SendError error) {
  if (buffer) buffer->release();
  if (error == SR_FLOOD) {
    m_flood_paused = true;
    RK_LOG(2) << "network_sink::on_send_failed - flood pausing" << std::endl;
    return;
  }
  RK_LOG(2) << "network_sink::on_send_failed id = " << m_id << std::endl;
  record_stop_reason(kReasonFailed);
  network_failure();
}

bool network_sink::init_network(std::shared_ptr<SendRecvInterface> channel) {
  if (!channel) return false;
  mutex_lock lock(m_mutex);
  if (this->channel()) return false;
  RK_LOG(1) << "network_sink::init_network" << std::endl;
  if (!channel->start(std::weak_ptr<SendRecvHandler>(shared_sink()))) return false;
  {
    mutex_lock view(m_view_lock);
    m_channel = channel;
  }

  boost::asio::ip::address_v4 remote;
  uint16_t remote_port = 0;
  uint16_t local_port = 0;
  channel->getEndpoint(&remote, &remote_port);
  channel->getLocalEndpoint(nullptr, &local_port);
  {
    mutex_lock view(m_view_lock);
    m_remote_address = remote;
    m_local_port = local_port;
  }

  m_endpoint = sockaddr_in();
  m_endpoint.sin_family = AF_INET;
  m_endpoint.sin_addr.s_addr = htonl(remote.to_uint());
  m_endpoint.sin_port = htons(remote_port);
  m_socket = channel->get_native_socket();
  m_send_mode = m_socket ? m_socket->batch_mode() : datagram_batch::mode::single;
  m_msg = msghdr();
  m_msg.msg_name = &m_endpoint;
  m_msg.msg_namelen = sizeof m_endpoint;
  m_msg.msg_iov = &m_iov;
  m_msg.msg_iovlen = 1;
  return true;
}

bool network_sink::init_qos(uint32_t ssrc, const QoSSettings& qos) {
  mutex_lock lock(m_mutex);
  if (this->qos()) return false;
  m_media_ssrc = ssrc;
  const uint16_t latency = static_cast<uint16_t>(qos.max_latency);
  {
    mutex_lock view(m_view_lock);
    m_latency = latency;
  }
  m_max_packet_rate = 0;
  RK_LOG(1) << "network_sink::init_qos  latency=" << latency << std::endl;
  create_qos();
  if (const auto sender = this->qos()) {
    sender->SetSSRC(ssrc);
    sender->configure_qos(qos);
  }
  return true;
}

void network_sink::create_qos() { set_qos(std::make_shared<QoSSend>(m_io_service, this)); }

bool network_sink::source_ready(uint16_t max_packet_rate, uint32_t source_token) {
  m_source_token = source_token;
  if (const auto sender = qos()) sender->start(max_packet_rate);
  m_max_packet_rate = max_packet_rate;
  return true;
}

// ---- sending ----

int network_sink::queued_bytes(int fd) {
  if (m_send_buffer_size < 0) {
    if (!m_probe->send_buffer_size(fd, m_send_buffer_size)) {
      m_send_buffer_size = 0;
      RK_LOG(4) << "network_sink::direct_async_send - failed detecting SO_SNDBUF; e=" << errno
                << std::endl;
    }
  }
  if (m_send_buffer_size <= 0) return -1;

  int queued = 0;
  const int result = m_probe->queued_bytes(fd, queued);
  if (result != 0) {
    // Logged once until the test works again: it fails for every packet of a bad socket.
    if (!m_queue_error_logged) {
      RK_LOG(4) << "network_sink::direct_async_send - ctrlerror=" << result << std::endl;
      m_queue_error_logged = true;
    }
    return -1;
  }
  m_queue_error_logged = false;
  return queued;
}

bool network_sink::queue_allows(int queued) {
  if (queued < 0) return true;
  if (queued > m_send_buffer_size / 5) {
    if (!m_drop_logged) {
      RK_LOG(3) << "network_sink::direct_async_send - q=" << queued
                << " send_buff_size=" << m_send_buffer_size << std::endl;
      m_drop_logged = true;
    }
    ++m_refused;
    return false;
  }
  if (queued == 0 && m_drop_logged) {
    m_drop_logged = false;
    RK_LOG(3) << "network_sink::direct_async_send - all good now" << std::endl;
    RK_LOG(3) << "network_sink::direct_async_send - refused " << m_refused
              << " packets while the queue was full" << std::endl;
    m_refused = 0;
  }
  return true;
}

// A failing sendmsg fails for every packet of the run: its first failure is logged, the
// rest counted and reported when a send works again.
bool network_sink::note_send_result(bool sent, int error) {
  if (!sent) {
    if (m_send_failures++ == 0) {
      RK_LOG(4) << "network_sink::direct_async_send - sendmsg() failed; errno=" << error
                << std::endl;
    }
    m_last_send_error = error;
    return false;
  }
  if (m_send_failures > 0) {
    RK_LOG(4) << "network_sink::direct_async_send - sendmsg() failed for " << m_send_failures
              << " packets; last errno=" << m_last_send_error << std::endl;
    m_send_failures = 0;
  }
  return true;
}

// A full queue (EAGAIN, ENOBUFS) passes as the link catches up and never counts. Any other
// error may be a moment's (a route being changed), so one alone ends nothing; but a session
// whose every send has failed so for a second, over several tries, would fail for good (a
// route MTU below its datagrams, with the don't-fragment bit), and the pump thread would try
// again every millisecond for as long as it lasted.
void network_sink::note_progress(bool any_went, int error) {
  if (any_went) {
    m_failing_since.reset();
    m_hard_failures = 0;
  }
  if (error == 0 || error == EAGAIN || error == EWOULDBLOCK || error == ENOBUFS) return;
  const clock_us now = now_us();
  if (!m_failing_since) m_failing_since = now;
  if (++m_hard_failures < kFailedSendsToEnd || now - *m_failing_since < kFailingUs) return;
  if (m_sends_failed) return;
  m_sends_failed = true;
  RK_LOG(4) << "network_sink - id = " << m_id << " - every send failed for "
            << (now - *m_failing_since) / 1000 << " ms (" << m_hard_failures
            << " tries, last errno=" << error << "): the session ends" << std::endl;
}

bool network_sink::direct_async_send(CBuffer* packet) {
  m_mutex.assert_held();  // the batches it fills and sends are the sink's lock's
  if (!m_socket) return note_send_result(false, EBADF);
  if (m_sends_failed) return false;
  const int fd = m_socket->fd();
  if (m_batch) return gather(fd, packet);
  if (m_unsent && !send_unsent(fd)) return false;
  if (!queue_allows(queued_bytes(fd))) return false;
  m_iov.iov_base = packet->begin();
  m_iov.iov_len = packet->length;
  const bool sent = sendmsg(fd, &m_msg, MSG_DONTWAIT | MSG_NOSIGNAL) >= 0;
  const int error = sent ? 0 : errno;
  note_progress(sent, error);
  return note_send_result(sent, error);
}

// The rule of a packet at a time, for a batch: socket 0's queue as the kernel gave it at the
// batch's first packet must hold no more than a fifth of the send buffer, and then the batch
// goes whole. Its own bytes are not counted: they are not in the kernel yet, and the send
// buffer has room for a batch from every pump thread above the threshold (see
// UDPSingleSocketProvider), so a warning means the kernel's queue really was that full. A
// batch that fills up leaves at once and the kernel is asked again for the next one.
bool network_sink::gather(int fd, CBuffer* packet) {
  m_mutex.assert_held();
  if (!m_batch_started) {
    m_batch_started = true;
    m_batch_blocked = m_unsent && !send_unsent(fd);
    if (!m_batch_blocked) m_batch_queued = queued_bytes(fd);
  } else if (m_batch->full()) {
    flush_batch(fd);
    if (!m_batch_blocked) m_batch_queued = queued_bytes(fd);
  }
  if (m_batch_blocked) return false;
  if (!queue_allows(m_batch_queued)) return false;
  if (!m_batch->add(packet->begin(), packet->length)) return note_send_result(false, EMSGSIZE);
  return true;
}

void network_sink::flush_batch(int fd) {
  m_mutex.assert_held();
  int error = 0;
  const unsigned went = m_batch->send(fd, m_endpoint, m_send_mode, error);
  note_progress(went > 0, error);
  note_send_result(error == 0, error);
  // A batch gathered before a stop is sent; what of it the kernel refuses is not kept.
  if (m_batch->empty() || m_stopped) return;
  // Taken, so the source has moved on: kept, to go before anything else.
  if (!m_unsent) m_unsent = std::make_unique<datagram_batch>();
  m_unsent->take_from(*m_batch);
  m_batch->clear();
  m_batch_blocked = true;
}

bool network_sink::send_unsent(int fd) {
  m_mutex.assert_held();
  int error = 0;
  const unsigned went = m_unsent->send(fd, m_endpoint, m_send_mode, error);
  note_progress(went > 0, error);
  note_send_result(error == 0, error);
  if (!m_unsent->empty()) return false;
  m_unsent.reset();
  return true;
}

void network_sink::begin_batch(datagram_batch& batch) {
  mutex_lock lock(m_mutex);
  m_batch = &batch;
  m_batch_started = false;
  m_batch_blocked = false;
  m_batch_queued = -1;
}

int64_t network_sink::pending_send_ms() {
  mutex_lock lock(m_mutex);
  // A session whose sends failed for good tries no more; its end lets go of what waits.
  return m_unsent && !m_sends_failed ? 1 : kNothingPending;
}

void network_sink::end_batch() {
  bool failed;
  {
    mutex_lock lock(m_mutex);
    if (!m_batch) return;
    if (!m_batch->empty() && m_socket) flush_batch(m_socket->fd());
    m_batch->clear();
    m_batch = nullptr;
    failed = m_sends_failed;
  }
  if (failed) {
    record_stop_reason(kReasonFailed);
    network_failure();
  }
}

bool network_sink::send_data(CBuffer* packet, uint32_t value, uint32_t timestamp, uint32_t value2,
                             bool resume, bool flag, uint32_t source_token) {
  mutex_lock lock(m_mutex);
  if (source_token != m_source_token) return true;  // a source the session has left
  if (m_flood_paused && resume) {
    m_flood_paused = false;
    m_flood_pass = false;
    RK_LOG(2) << "network_sink::send_data - flood resuming" << std::endl;
  }
  if (!packet) return true;
  const auto sender = qos();
  if (!m_stopped && sender && !m_flood_paused) {
    if (m_ts_rebase != 0) {
      m_ts_offset = m_ts_rebase - timestamp;
      m_ts_rebase = 0;
    }
    timestamp += m_ts_offset;
    m_last_ts = timestamp;
    return sender->FastPut(packet, value, timestamp, value2, flag);
  }
  if (++m_skipped % 1000 == 0) {
    RK_LOG(1) << "network_sink::send_data - skipped=" << m_skipped << std::endl;
  }
  return false;
}

bool network_sink::flood_passes(const CBuffer* head, const CBuffer* payload) {
  const uint64_t at = (head ? 0 : RtpHeader::kSize) + 2;
  if (!payload || uint64_t{payload->length} < at + 4) return true;  // carries no marks
  const uint32_t w = byte_order::load_be32(payload->begin() + at);
  if (((w >> 4) & 3) != 2) return true;
  switch (w & 3) {
    case 1:
      m_flood_pass = (w & 4) != 0;
      return m_flood_pass;
    case 2:
      return m_flood_pass;
    default:
      return false;
  }
}

bool network_sink::qos_packet_ready(CBuffer* head, CBuffer* payload, bool) {
  const auto ch = channel();
  if (!ch || m_multicast || (m_flood_paused && !flood_passes(head, payload))) {
    if (head) head->release();
    if (payload) payload->release();
    return false;
  }
  return head ? ch->send_message(head, payload, false, false)
              : ch->send_message(payload, nullptr, false, false);
}

CBuffer* network_sink::get_qos_buffer() { return m_pool->GetBuffer(); }

bool network_sink::send_multicast_message(CBuffer* buffer, const char* what) {
  if (const auto ch = channel()) {
    ch->send_qirx_message(buffer, true, false, true, false);
    return true;
  }
  RK_LOG(4) << "network_sink::" << what << " - no sendrecv" << std::endl;
  buffer->release();
  return false;
}

bool network_sink::configure_multicast(std::string group, unsigned short port) {
  RK_LOG(2) << "network_sink::configure_multicast addr=" << group << " port=" << port
            << std::endl;
  CBuffer* buffer = m_pool->GetBuffer();
  if (!buffer) {
    RK_LOG(4) << "network_sink::configure_multicast - no buffers" << std::endl;
    return false;
  }
  mutex_lock lock(m_mutex);
  constexpr uint32_t kLength = 78;
  constexpr std::size_t kGroupSize = 64;
  uint8_t* p = SessionMessage::prepare(buffer, kLength);
  SessionMessage::make(V2_CONFIG_MULTICAST, kLength).write(p);
  std::memcpy(p + 12, group.data(), std::min(group.size(), kGroupSize - 1));
  byte_order::store_be16(p + 76, port);
  send_multicast_message(buffer, "configure_multicast");
  m_multicast = true;
  return true;
}

bool network_sink::stop_multicast() {
  RK_LOG(2) << "network_sink::stop_multicast" << std::endl;
  CBuffer* buffer = m_pool->GetBuffer();
  if (!buffer) {
    RK_LOG(4) << "network_sink::stop_multicast - no buffers" << std::endl;
    return false;
  }
  mutex_lock lock(m_mutex);
  uint8_t* p = SessionMessage::prepare(buffer, SessionMessage::kWireSize);
  SessionMessage::make(V2_STOP_MULTICAST, SessionMessage::kWireSize).write(p);
  send_multicast_message(buffer, "stop_multicast");
  m_multicast = false;
  return true;
}

// ---- statistics and queries ----

bool network_sink::get_send_stats(NetSendStats* net, ArqSendStats* arq, int* limit,
                                  int* send_rate) {
  std::shared_ptr<QoSSendInterface> sender;
  int rate;
  {
    mutex_lock view(m_view_lock);
    if (net) *net = m_net_send_stats;
    if (arq) *arq = m_arq_send_stats;
    rate = static_cast<int>(m_net_send_stats.packet_rate);
    sender = m_qos;
  }
  // The counts as they stand: a session's totals go into the server's when it ends, and
  // whatever it sent after its last keep-alive counts too.
  if (net && sender) {
    NetSendStats now;
    sender->PeekNetStats(&now);
    net->packets = now.packets;
    net->kbytes = now.kbytes;
  }
  if (limit) *limit = rate;
  if (send_rate) *send_rate = rate;
  return true;
}

bool network_sink::get_recv_stats(NetRecvStats* net, ArqRecvStats* arq) {
  mutex_lock view(m_view_lock);
  if (net) *net = m_net_recv_stats;
  if (arq) *arq = m_arq_recv_stats;
  return true;
}

bool network_sink::get_qos_settings(QoSSettings& s) {
  const auto sender = qos();
  if (!sender) return data_sink::get_qos_settings(s);
  if (!sender->query_qos(s)) return false;
  mutex_lock view(m_view_lock);
  s.jitter = m_net_recv_stats.jitter;
  return true;
}

bool network_sink::get_recovery_histogram(std::vector<uint16_t>& histogram,
                                          unsigned int& latency) {
  mutex_lock view(m_view_lock);
  histogram = m_histogram;
  latency = m_latency;
  return true;
}

int network_sink::life_time() {
  mutex_lock view(m_view_lock);
  if (!m_start_time || !m_last_activity) return 0;
  return static_cast<int>((*m_last_activity - *m_start_time) / 1000000);
}

void network_sink::get_addr(std::string& address, unsigned short& port) {
  mutex_lock view(m_view_lock);
  address = m_remote_address.to_string();
  port = m_local_port;
}

bool network_sink::set_stream(const stream_guid& id) {
  {
    mutex_lock lock(m_mutex);
    m_ts_rebase = m_last_ts;
  }
  return data_sink::set_stream(id);
}

// ---- keep-alive pieces ----

bool network_sink::note_keep_alive(clock_us now) {
  note_activity(now);
  const bool long_reply = !m_last_long_reply || (now - *m_last_long_reply) / 1000 >= kLongReplyMs;
  if (long_reply) m_last_long_reply = now;
  return long_reply;
}

void network_sink::refresh_send_stats() {
  const auto sender = qos();
  if (!sender) return;
  NetSendStats net;
  ArqSendStats arq;
  unsigned int unused = 0;
  {
    mutex_lock view(m_view_lock);
    net = m_net_send_stats;
    arq = m_arq_send_stats;
  }
  sender->GetNetStats(&net);
  sender->GetArqStats(&arq, &unused);
  mutex_lock view(m_view_lock);
  m_net_send_stats = net;
  m_arq_send_stats = arq;
}

void network_sink::store_recv_stats(const NetRecvStats& net, const ArqRecvStats& arq) {
  {
    mutex_lock view(m_view_lock);
    m_net_recv_stats = net;
    m_arq_recv_stats = arq;
  }
  m_late_count_at_keepalive = m_late_count;
}

bool network_sink::write_keep_alive_reply(CBuffer* reply, bool long_reply, uint32_t echo) {
  mutex_lock view(m_view_lock);
  return keep_alive::write_reply(reply, long_reply, m_net_send_stats, m_arq_send_stats, echo);
}
