/*
 * Sends one file session's packets to its receiver and holds their rate to what the receiver's
 * reports allow. start picks the mode, attaches channel and QoS sender and sets the limits;
 * send_data then sends the numbers noted by give_late_data ahead of the new packet. Keepalives,
 * seeks, pauses and play-rate messages adjust m_rate, whose figures publish_rate copies into views
 * for readers that do not hold m_mutex. Where both locks are needed, m_view_lock is taken inside
 * m_mutex, and that order has to be kept.
 */
#include "session/download_sink.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "core/CBuffer.h"
#include "core/CBufferPool.h"
#include "core/LogWriter.h"
#include "core/Ticks.h"
#include "core/byte_order.h"
#include "core/log_throttle.h"
#include "core/mutex_lock.h"
#include "qos/ProgressiveQoSSend.h"
#include "session/SessionMessage.h"
#include "session/SessionReply.h"
#include "session/download_sink_handler.h"
#include "session/keep_alive.h"
#include "session/vod_media_header.h"
#include "session/vod_stream_id.h"
#include "transport/RtpHeader.h"

namespace {

constexpr int64_t kKeepAliveMissedMs = 3500;
// Stands in for round trip plus jitter, in ms, while no QoS sender can report its own.
constexpr uint32_t kBaseWithoutSender = 250;

// Copies the bits instead of casting the pointer, which would break alignment and aliasing rules.
// Infinities and NaN come through unchanged, so callers test for them.
float load_float(const uint8_t* p) {
  const uint32_t bits = byte_order::load_le32(p);
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

}  // namespace

download_sink::download_sink(download_sink_handler* handler, boost::asio::io_context& io,
                             const std::string& file_name, const node_guid& node,
                             const session_guid& session, const stream_guid& stream,
                             uint64_t value, bool ignore_flow_byte)
    : network_sink(handler, io, node, stream, session),
      m_file_name(file_name),
      m_value(value),
      m_ignore_flow_byte(ignore_flow_byte),
      m_rate(rate_map()) {}

download_sink::~download_sink() = default;

bool download_sink::form_stream_id(const std::string& path, stream_guid& id) {
  return vod_stream_id::form(path, id);
}

// One map serves the sinks of the whole process: each m_rate gets a reference to it. Being a
// function static, it is built once, on first use, even with several threads starting sinks.
packet_rate_map& download_sink::rate_map() {
  static packet_rate_map map;
  return map;
}

// Null when there is no handler or when it is not a download handler. The rate calls pass on this
// null test, so m_rate knows whether there is somebody to tell of a flow change.
download_sink_handler* download_sink::download_handler() const {
  return dynamic_cast<download_sink_handler*>(handler());
}

// ---- life ----

bool download_sink::start(bool progressive, uint32_t ssrc, const QoSSettings& qos,
                          uint16_t max_packet_rate, bool connect_flag,
                          std::shared_ptr<SendRecvInterface> channel) {
  RK_LOG(2) << "download_sink::start extrnal - " << m_file_name << std::endl;
  {
    // create_qos chooses the sender by this flag, so it is set before the base class starts.
    mutex_lock lock(m_mutex);
    m_progressive = progressive;
  }
  if (!network_sink::start()) return false;
  m_state = kRunning;
  m_connect_flag = connect_flag;
  if (channel) channel->setSSRC(ssrc);
  // A null channel is accepted: the SSRC and network steps are skipped and the session goes on
  // without them.
  if (channel && !init_network(channel)) {
    // A session that cannot hear its receiver has failed before it began.
    network_failure();
    return false;
  }
  if (!init_qos(ssrc, qos)) return false;
  source_ready(max_packet_rate, 0);
  mutex_lock lock(m_mutex);
  // The maximum goes in before the budget is set, because the budget is the limit that results
  // from it.
  m_rate.set_maximum(max_packet_rate);
  m_contact.set_budget(m_rate.limit());
  m_playrate.begin(now_us());
  publish_rate(false);
  return true;
}

bool download_sink::init_network(std::shared_ptr<SendRecvInterface> channel) {
  if (!network_sink::init_network(channel)) return false;
  mutex_lock lock(m_mutex);
  boost::asio::ip::address_v4 client;
  // Now is the fallback: a start time already recorded replaces it, so the rate window counts from
  // the session's start where that is known.
  clock_us start = now_us();
  {
    mutex_lock view(m_view_lock);
    client = m_remote_address;
    if (m_start_time) start = *m_start_time;
  }
  const uint32_t limit = m_rate.begin(client, start);
  RK_LOG(1) << "download_sink::init_network initial limit=" << limit << std::endl;
  publish_rate(false);
  return true;
}

// A plain download keeps the base class's sender; progressive play gets one that leaves re-sends
// to this sink's own late list.
void download_sink::create_qos() {
  if (!m_progressive) {
    network_sink::create_qos();
    return;
  }
  auto sender = std::make_shared<ProgressiveQoSSend>(m_io_service, this);
  // The numbers the receiver asks for again come here, to be read by m_late_provider.
  sender->set_old_data_provider(this);
  set_qos(std::move(sender));
}

bool download_sink::stop() {
  if (!network_sink::stop()) return false;
  mutex_lock lock(m_mutex);
  // Cleared only by the stop that succeeds, so that pending_send_ms no longer reports re-sends for
  // a stopped session.
  m_late.clear();
  return true;
}

bool download_sink::set_old_data_provider(old_data_provider* p) {
  // The release store pairs with the acquire load in send_data: a thread that sees the pointer
  // also sees the provider as it was set up before this call.
  m_late_provider.store(p, std::memory_order_release);
  return true;
}

void download_sink::set_max_packet_rate(uint16_t max_packet_rate) {
  mutex_lock lock(m_mutex);
  m_max_packet_rate = max_packet_rate;
  publish_rate(m_rate.change_maximum(max_packet_rate, now_us(), download_handler() != nullptr));
}

bool download_sink::get_send_stats(NetSendStats* net, ArqSendStats* arq, int* limit,
                                   int* send_rate) {
  if (!network_sink::get_send_stats(net, arq, limit, send_rate)) return false;
  // The base class's figures are replaced by the published ones, which are read without waiting
  // for m_mutex.
  if (limit) *limit = static_cast<int>(m_limit_view.load());
  if (send_rate) *send_rate = static_cast<int>(m_send_rate_view.load());
  return true;
}

// ---- sending ----

void download_sink::set_wake(std::function<void()> wake) {
  mutex_lock lock(m_mutex);
  m_wake = std::move(wake);
}

// Gives the time until something can go out, in ms, as the earlier of the base class's unsent
// packets and the re-sends waiting for room in the rate window.
int64_t download_sink::pending_send_ms() {
  const int64_t unsent = network_sink::pending_send_ms();
  mutex_lock lock(m_mutex);
  // Without a channel, or to a group, nothing asked for again goes out (see send_data).
  if (m_late.empty() || m_multicast || !channel()) return unsent;
  const clock_us now = now_us();
  const clock_us room = m_rate.room_at(now);
  // The largest value means that no time for new room is known, so the late numbers set no
  // deadline.
  if (room == std::numeric_limits<clock_us>::max()) return unsent;
  // Rounded up so that the caller does not come back too soon: room in 2500 us gives (2500 + 999)
  // / 1000 = 3 ms, not 2.
  const int64_t late = (room - now + 999) / 1000;
  // kNothingPending is a marker and not a time, so it must not enter the minimum.
  return unsent == kNothingPending ? late : std::min(unsent, late);
}

// Only notes the number: the null result tells the sender it gets no data here, and send_data
// reads the packet later. Takes no lock itself, as the retransmission request that leads here
// holds m_mutex. The wake is given only when the list was empty, since later numbers join a drain
// already due.
CBuffer* download_sink::give_late_data(unsigned long sequence) {
  const bool first = m_late.empty();
  m_late.add(static_cast<uint32_t>(sequence));
  // The pump thread's lock is a leaf: taken under m_mutex, it calls nothing.
  if (first && m_wake) m_wake();
  return nullptr;
}

// Sends waiting re-sends first, then the new packet if one is given. True with a null packet means
// the late list was worked off; false with a packet means it was not sent.
bool download_sink::send_data(CBuffer* packet, uint32_t sequence, std::shared_ptr<Ticks> clock,
                              bool resume, bool) {
  mutex_lock lock(m_mutex);
  // A flood pause ends only when the caller asks to resume. Until then new packets are refused
  // below, though late numbers still go out.
  if (m_flood_paused && resume) {
    m_flood_paused = false;
    m_flood_pass = false;
    RK_LOG(2) << "network_sink::send_data - flood resuming" << std::endl;
  }
  // drain calls both back at once, still under the lock taken here; the analysis sees a
  // lambda as a function of its own and cannot know that.
  const bool late_sent = m_late.drain(
      m_late_provider.load(std::memory_order_acquire),
      [this]() NO_THREAD_SAFETY_ANALYSIS {
        return !m_multicast && channel() && m_rate.has_room(now_us());
      },
      [this](CBuffer* late, uint32_t number) NO_THREAD_SAFETY_ANALYSIS {
        // A buffer without room for the header cannot be sent; its number is dropped.
        if (late->length < RtpHeader::kSize) return true;
        vod_media_header::write_late(late->begin(), number, m_media_ssrc);
        return fast_send(late);
      },
      m_late_count);
  // Re-sends have first claim on the window: while one is held up, the new packet waits too.
  if (!late_sent) return false;
  if (!packet) return true;
  // This copy keeps the sender alive up to CountSent, even if the sink's own pointer is replaced
  // meanwhile.
  const std::shared_ptr<QoSSendInterface> sender = qos();
  const bool has_sender = sender != nullptr;
  if (m_stopped || !has_sender || m_flood_paused) {
    RK_LOG(1) << "network_sink::send_data - skipped. stopped=" << (m_stopped ? 1 : 0)
              << " qos=" << (has_sender ? 1 : 0) << " paused=" << (m_flood_paused ? 1 : 0)
              << std::endl;
    return false;
  }
  // Only progressive play is held to the window here; a plain download is still counted in it
  // after the send.
  if (m_progressive && !m_rate.has_room(now_us())) return false;
  // The contact budget limits new packets alone: fast_send neither asks it nor counts against it.
  if (!m_contact.may_send()) return false;
  if (packet->length < RtpHeader::kSize) {
    RK_LOG(4) << "download_sink::send_data - packet without header room; length="
              << packet->length << std::endl;
    return false;
  }
  // The header is written over the packet's first bytes, hence the length test above. Without a
  // clock the timestamp is 0.
  vod_media_header::write_media(packet->begin(), sequence, clock ? clock->GetLocal32LCount() : 0,
                                m_media_ssrc);
  if (!direct_async_send(packet)) {
    RK_LOG(1) << "network_sink::send_data - direct send failed." << std::endl;
    return false;
  }
  // Counted only once the send has succeeded, so a failed one uses up neither the window nor the
  // contact budget.
  m_rate.count_sent();
  m_contact.count_sent();
  sender->CountSent(packet->length);
  return true;
}

// Sends one late packet within the same window as new media. False stops the drain in send_data.
bool download_sink::fast_send(CBuffer* packet) {
  m_mutex.assert_held();  // reached from a lambda of send_data, which the analysis skips
  if (!channel() || m_multicast) return false;
  const clock_us now = now_us();
  if (!m_rate.has_room(now)) {
    // A window that is merely full is an ordinary wait and stays silent; only an allowance of zero
    // is logged.
    if (m_rate.allowance(now) == 0) {
      RK_LOG_LIMITED(4, "network_sink::qos_packet_ready - over limit; m_packet_rate_limit=")
          << m_rate.limit() << " dtime=" << m_rate.window_age_ms(now) << std::endl;
    }
    return false;
  }
  if (!direct_async_send(packet)) {
    RK_LOG(1) << "network_sink::fast_send - direct send failed." << std::endl;
    return false;
  }
  m_rate.count_sent();
  if (const auto sender = qos()) sender->CountSent(packet->length);
  return true;
}

// Takes over both buffers: they are released on each refusal and otherwise passed to the channel.
bool download_sink::qos_packet_ready(CBuffer* head, CBuffer* payload, bool) {
  // The progressive sender gets null for every number it hands back (give_late_data), so it
  // never re-sends through here while a retransmission request holds m_mutex.
  const auto release = [&] {
    if (head) head->release();
    if (payload) payload->release();
  };
  const auto ch = channel();
  if (!ch || m_multicast) {
    release();
    return false;
  }
  {
    mutex_lock lock(m_mutex);
    const clock_us now = now_us();
    if (!m_rate.has_room(now)) {
      log_refusal(now);
      release();
      return false;
    }
    // Counted before the send, unlike in send_data, because the lock ends here: two threads could
    // otherwise both take the last place in the window. A send that then fails has still used its
    // place.
    m_rate.count_sent();
  }
  // Without a head the payload takes the first position, so the channel is not handed a null
  // there.
  return head ? ch->send_message(head, payload, false, false)
              : ch->send_message(payload, nullptr, false, false);
}

// A re-send the window has no room for waits for the next request; every session's
// refusals go to the log through the same throttles, whatever their rate.
void download_sink::log_refusal(clock_us now) {
  const int64_t allowed = m_rate.allowance(now);
  RK_LOG_LIMITED(1, "network_sink::qos_packet_ready - over limit; limit=")
      << allowed << " current=" << m_rate.current().window_packets << std::endl;
  if (allowed > 0) return;
  // No allowance at all: the receiver's reports have stopped the session's re-sends.
  RK_LOG_LIMITED(3, "network_sink::qos_packet_ready - over limit; m_packet_rate_limit=")
      << m_rate.limit() << " dtime=" << m_rate.window_age_ms(now) << std::endl;
}

// ---- session messages ----

CBuffer* download_sink::on_qirx_message(CBuffer* message) {
  // Noted before the length check, so even a message too short to read counts as a sign of life.
  note_heard();
  const uint8_t* p = SessionMessage::received(message, SessionMessage::kWireSize);
  if (!p) return network_sink::on_qirx_message(message);
  const uint32_t id = SessionMessage::read(p).message_id;
  switch (id) {
    case V2_SEEK:
    case V2_BYTES_SEEK:
      return answer_seek(message, id);
    case V2_SET_PLAYRATE:
      take_play_rate(message);
      return nullptr;
    default:
      return network_sink::on_qirx_message(message);
  }
}

// -1 stands for no flow byte, for sessions told to ignore it; keep_alive_note and the rate control
// both get the value from here.
int download_sink::flow_of(const keep_alive& request) const {
  return m_ignore_flow_byte ? -1 : request.flow;
}

std::string download_sink::keep_alive_note(const keep_alive& request) const {
  return " flow=" + std::to_string(flow_of(request)) +
         " expected=" + std::to_string(m_flow_view.load());
}

// Turns the receiver's running totals into changes since its last report, so m_net_recv_stats must
// still hold the older report when this runs. Totals of 1000 and then 1300 packets give 300
// received; drops of 4 and then 10 give 6. Plain downloads are not adapted to reports.
void download_sink::keep_alive_received(const keep_alive& request, clock_us now) {
  if (!m_progressive) return;
  NetRecvStats previous;
  {
    mutex_lock view(m_view_lock);
    previous = m_net_recv_stats;
  }
  packet_rate_control::keepalive k;
  k.now = now;
  k.rate = request.net.packet_rate;
  k.packets = request.net.packets;
  k.previous_packets = previous.packets;
  k.dropped = request.net.dropped - previous.dropped;
  k.received = request.net.packets - previous.packets;
  k.late = m_late_count - m_late_count_at_keepalive;
  k.flow = flow_of(request);
  k.base_ms = kBaseWithoutSender;
  QoSSettings s;
  // With an rtt of 80 and a jitter of 15 the base is 95 ms.
  if (const auto sender = qos(); sender && sender->query_qos(s)) k.base_ms = s.rtt + s.jitter;
  publish_rate(m_rate.on_keepalive(k, download_handler() != nullptr));
}

// Uses up the seek message and returns a short reply with the result, or null if the pool has no
// buffer.
CBuffer* download_sink::answer_seek(CBuffer* message, uint32_t message_id) {
  const bool by_bytes = message_id == V2_BYTES_SEEK;
  const char* name = by_bytes ? "V2_BYTES_SEEK" : "V2_SEEK";
  RK_LOG(1) << "network_sink::on_qirx_message " << name << " id = " << m_id << std::endl;
  // The position follows the 12-byte message head: 4 bytes of float make 16, an 8-byte offset
  // makes 20.
  const uint8_t* p = SessionMessage::received(message, by_bytes ? 20 : 16);
  const float position = p && !by_bytes ? load_float(p + 12) : 0.0f;
  const int64_t bytes = p && by_bytes ? static_cast<int64_t>(byte_order::load_le64(p + 12)) : 0;
  // p points into the message, so both values were copied out before this; afterwards p serves
  // only as a null test.
  message->release();
  CBuffer* reply = m_pool->GetBuffer();
  if (!reply) {
    RK_LOG_LIMITED_AS(4, "network_sink::on_qirx_message - NO BUFFERS!!")
        << "network_sink::on_qirx_message - " << name << " - NO BUFFERS!!" << std::endl;
    return nullptr;
  }
  // This result also stands when the sink has no handler to ask.
  uint32_t result = V2_RESULT_NOT_SUPPORTED;
  if (!p) {
    RK_LOG_LIMITED_AS(3, "network_sink::on_qirx_message - seek too short")
        << "network_sink::on_qirx_message - " << name << " too short; id = " << m_id << std::endl;
    result = V2_RESULT_GENERIC_ERROR;
  } else if (data_sink_handler* h = handler()) {
    // A position that is not a number reaches no source.
    const bool agreed = by_bytes ? h->on_data_sink_seek_by_bytes(shared_from_this(), bytes)
                        : std::isfinite(position)
                            ? h->on_data_sink_seek(shared_from_this(), position)
                            : false;
    result = agreed ? V2_RESULT_OK : V2_RESULT_NOT_SUPPORTED;
  }
  // Only an agreed seek breaks the stream, so a refused one leaves the rate window as it is.
  if (result == V2_RESULT_OK) playback_changed(packet_rate_control::playback::moved);
  SessionReply::write_short(reply, message_id, result);
  return reply;
}

// Uses up the message and sends no reply. The rate is kept in m_playrate, which
// check_connection_status lowers if the receiver does not renew it.
void download_sink::take_play_rate(CBuffer* message) {
  const uint8_t* p = SessionMessage::received(message, 20);
  const float rate = p ? load_float(p + 12) : 0.0f;
  const int32_t value = p ? static_cast<int32_t>(byte_order::load_le32(p + 16)) : 0;
  message->release();
  if (!p || !std::isfinite(rate)) {
    RK_LOG_LIMITED(3, "network_sink::on_qirx_message - V2_SET_PLAYRATE refused; id = ")
        << m_id << std::endl;
    return;
  }
  {
    mutex_lock lock(m_mutex);
    bool changed = false;
    const clock_us now = now_us();
    m_playrate.renew(rate, now, changed);
    // Repeats of the same rate only renew it; restarting the window for each would keep disturbing
    // the rate control.
    if (changed) {
      RK_LOG(1) << "network_sink::on_qirx_message V2_SET_PLAYRATE id = " << m_id
                << " rate=" << rate << std::endl;
      m_rate.on_playback(packet_rate_control::playback::moved, now);
    }
  }
  // Told of each valid request, changed or not, and only after m_mutex has been let go, so the
  // handler can call back into the sink.
  if (data_sink_handler* h = handler()) h->on_data_sink_setrate(shared_from_this(), rate, value);
}

void download_sink::playback_agreed(uint32_t message_id) {
  // Any id other than V2_PAUSE counts as a resume.
  playback_changed(message_id == V2_PAUSE ? packet_rate_control::playback::paused
                                          : packet_rate_control::playback::resumed);
}

void download_sink::receiver_heard() {
  mutex_lock lock(m_mutex);
  // The hold was a break of the stream: the window begins again, not owing the held time
  // as a burst, and the receiver's first report, which counts the hold, is not adapted to
  // (its rate would cut the limit to what the budget let through).
  m_rate.on_playback(packet_rate_control::playback::moved, now_us());
  if (m_wake) m_wake();
}

void download_sink::playback_changed(packet_rate_control::playback what) {
  mutex_lock lock(m_mutex);
  m_rate.on_playback(what, now_us());
}

// ---- the check ----

void download_sink::check_connection_status(const boost::system::error_code& error) {
  // An error here is how a cancelled timer reports, so there is nothing to check.
  if (error || state() == kIdle || m_stopped) return;
  {
    mutex_lock lock(m_mutex);
    const clock_us now = now_us();
    if (m_playrate.decay(now)) {
      if (data_sink_handler* h = handler()) {
        // -1 takes the place of the value a V2_SET_PLAYRATE message would carry, as this change
        // comes from the sink itself.
        h->on_data_sink_setrate(shared_from_this(), m_playrate.rate(), -1);
      }
      RK_LOG_LIMITED(3, "download_sink::check_connection_status setrate missed. rate=")
          << m_playrate.rate() << std::endl;
    }
    std::optional<clock_us> last;
    {
      mutex_lock view(m_view_lock);
      last = m_last_activity;
    }
    // The times are in microseconds and the division drops the rest: 3,500,999 us counts as 3500
    // ms and is not yet over. A receiver never heard from has no last time and is not treated as
    // missed here.
    if (last && (now - *last) / 1000 > kKeepAliveMissedMs) {
      publish_rate(m_rate.on_keepalives_missed(now, download_handler() != nullptr));
    }
  }
  // Called outside the block above, so the base class's check runs without m_mutex held by this
  // method.
  network_sink::check_connection_status(error);
}

// The views are stored before the handler is told, so a handler that reads them finds the figures
// belonging to the flow sequence it was given.
void download_sink::publish_rate(bool flow_moved) {
  const packet_rate_control::state& s = m_rate.current();
  m_limit_view = s.limit;
  m_send_rate_view = s.send_rate;
  m_flow_view = s.flow_sequence;
  if (!flow_moved) return;
  if (download_sink_handler* h = download_handler()) {
    h->on_vod_sink_flowcontrol(shared_sink(), s.flow_sequence);
  }
}
