// The network sink's answers to what its session channel delivers: the receiver's session
// messages, its answers to the sink's own messages, and every other datagram.
#include "core/CBuffer.h"
#include "core/CBufferPool.h"
#include "core/LogWriter.h"
#include "core/log_throttle.h"
#include "core/mutex_lock.h"
#include "session/SessionMessage.h"
#include "session/SessionReply.h"
#include "session/arq_histogram.h"
#include "session/keep_alive.h"
#include "session/migrate_request.h"
#include "session/network_sink.h"
#include "session/qos_update.h"
#include "session/stop_message.h"
#include "transport/RtpHeader.h"

// Takes in what the session channel delivers and decides what goes back. on_qirx_message
// dispatches a session message by id to one helper and returns that helper's reply buffer, or null
// when there is nothing to send at once. on_qirx_reply handles answers to the sink's own messages,
// and on_message passes other datagrams to the QoS sender. The helpers only borrow the incoming
// buffer; the entry points release it or hand it on. Replies come from m_pool, and state shared
// with other threads is changed under m_mutex.
void network_sink::log_short(const char* what, const CBuffer* message) const {
  RK_LOG_LIMITED_AS(3, "network_sink - message too short")
      << "network_sink::" << what << " - message too short; id = " << m_id
      << " size=" << (message ? message->length : 0) << std::endl;
}

// Consumes the caller's reference to message on both paths and passes ownership of a non-null
// reply to the caller.
CBuffer* network_sink::on_qirx_message(CBuffer* message) {
  note_heard();
  // The failure path allows for a null message: log_short then prints size 0 and the release is
  // skipped.
  const uint8_t* p = SessionMessage::received(message, SessionMessage::kWireSize);
  if (!p) {
    log_short("on_qirx_message", message);
    if (message) message->release();
    return nullptr;
  }
  const uint32_t id = SessionMessage::read(p).message_id;
  CBuffer* reply = nullptr;
  switch (id) {
    case V2_KEEP_ALIVE:
      reply = answer_keep_alive(message);
      break;
    case V2_STOP:
      answer_stop(message);
      break;
    case V2_PAUSE:
    case V2_RESUME:
      reply = answer_pause_resume(id);
      break;
    case V2_UPDATE_QOS:
      reply = answer_update_qos(message);
      break;
    case V2_CONFIG_MULTICAST:
      take_multicast_answer(message);
      break;
    case V2_STOP_MULTICAST:
      m_multicast = false;
      break;
    case V2_ARQ_HISTOGRAM:
      take_histogram(message);
      break;
    case V2_MIGRATE_REQUEST:
      reply = answer_migrate(message);
      break;
    default:
      RK_LOG_LIMITED(3, "network_sink::on_qirx_message unexpected message!! id=")
          << id << std::endl;
      break;
  }
  // The one release for every id, so a helper that released the message itself would free it
  // twice.
  message->release();
  return reply;
}

CBuffer* network_sink::answer_keep_alive(CBuffer* message) {
  if (state() != kRunning) {
    RK_LOG_LIMITED_AS(3, "network_sink::on_qirx_message V2_KEEP_ALIVE while not connected")
        << "network_sink::on_qirx_message id = " << m_id
        << " V2_KEEP_ALIVE while not connected. ignored" << std::endl;
    return nullptr;
  }
  keep_alive request;
  if (!keep_alive::read(message, request)) {
    log_short("on_qirx_message V2_KEEP_ALIVE", message);
    return nullptr;
  }
  RK_LOG(1) << "network_sink::on_qirx_message V2_KEEP_ALIVE id = " << m_id
            << keep_alive_note(request) << std::endl;
  // Taken before any state changes: with an empty pool this keep-alive leaves the statistics and
  // the rate control as they were.
  CBuffer* reply = m_pool->GetBuffer();
  if (!reply) {
    RK_LOG_LIMITED(4, "network_sink::on_qirx_message - V2_KEEP_ALIVE - NO BUFFERS!!")
        << std::endl;
    return nullptr;
  }
  // One lock and one time cover the whole update, so the reply is written from the state this
  // keep-alive has just produced and no other thread's change falls between.
  mutex_lock lock(m_mutex);
  const clock_us now = now_us();
  const bool long_reply = note_keep_alive(now);
  refresh_send_stats();
  keep_alive_received(request, now);
  store_recv_stats(request.net, request.arq);
  write_keep_alive_reply(reply, long_reply, request.echo);
  return reply;
}

void network_sink::answer_stop(CBuffer* message) {
  const int reason = stop_message::reason(message);
  RK_LOG(1) << "network_sink::on_qirx_message V2_STOP id = " << m_id << " reason = " << reason
            << std::endl;
  // Recorded ahead of stop() and network_failure(), so the reason is already in place for whatever
  // those two set off. No reply is made for a stop.
  record_stop_reason(stop_message::sink_reason(reason));
  stop();
  network_failure();
}

// Expects V2_PAUSE or V2_RESUME; any other id would be handled as a resume.
CBuffer* network_sink::answer_pause_resume(uint32_t message_id) {
  const char* name = message_id == V2_PAUSE ? "V2_PAUSE" : "V2_RESUME";
  RK_LOG(1) << "network_sink::on_qirx_message " << name << " id = " << m_id << std::endl;
  // The buffer comes first, so that with an empty pool the handler is not asked and playback does
  // not change without the receiver being told.
  CBuffer* reply = m_pool->GetBuffer();
  if (!reply) {
    RK_LOG_LIMITED_AS(4, "network_sink::on_qirx_message - NO BUFFERS!!")
        << "network_sink::on_qirx_message - " << name << " - NO BUFFERS!!" << std::endl;
    return nullptr;
  }
  data_sink_handler* h = handler();
  // Without a handler nobody can agree, and the receiver gets V2_RESULT_NOT_SUPPORTED just as for
  // a refusal.
  const bool agreed = h && (message_id == V2_PAUSE ? h->on_data_sink_pause(shared_from_this())
                                                   : h->on_data_sink_resume(shared_from_this()));
  SessionReply::write_short(reply, message_id, agreed ? V2_RESULT_OK : V2_RESULT_NOT_SUPPORTED);
  if (agreed) playback_agreed(message_id);
  return reply;
}

CBuffer* network_sink::answer_update_qos(CBuffer* message) {
  RK_LOG(1) << "network_sink::on_qirx_message V2_UPDATE_QOS id = " << m_id << std::endl;
  qos_update update;
  if (!qos_update::read(message, update)) {
    log_short("on_qirx_message V2_UPDATE_QOS", message);
    return nullptr;
  }
  // Keeps its default values when there is no QoS sender; the handler below is given it all the
  // same.
  QoSSettings s;
  {
    // The lock ends with this block, so the handler is called further down without m_mutex held
    // and may call back into the sink.
    mutex_lock lock(m_mutex);
    if (const auto sender = qos()) {
      // Starts from the sender's current settings, so that writing them back changes only the
      // round trip and the maximum latency.
      sender->query_qos(s);
      // The message's figure is doubled: 40 is stored as an rtt of 80.
      s.rtt = 2 * update.round_trip;
      s.max_latency = update.max_latency;
      sender->update_qos(s);
    }
  }
  CBuffer* reply = m_pool->GetBuffer();
  if (!reply) {
    RK_LOG_LIMITED(4, "network_sink::on_qirx_message - V2_UPDATE_QOS - NO BUFFERS!!")
        << std::endl;
    return nullptr;
  }
  SessionReply::write_short(reply, V2_UPDATE_QOS, V2_RESULT_OK);
  if (network_sink_handler* h = network_handler())
    h->on_network_sink_qos_updated(shared_sink(), s);
  return reply;
}

void network_sink::take_histogram(CBuffer* message) {
  // Filled before any lock is taken, so a message that is too short leaves the old histogram
  // untouched.
  std::vector<uint16_t> values;
  if (!arq_histogram::read(message, values)) {
    log_short("on_qirx_message V2_ARQ_HISTOGRAM", message);
    return;
  }
  // m_mutex first, then m_view_lock; code that takes both must keep this order or risk a deadlock.
  // As the swap holds both, a reader needs only one of them to see a whole histogram.
  mutex_lock lock(m_mutex);
  mutex_lock view(m_view_lock);
  // The old values move into the local vector, which is destroyed after both locks are released.
  m_histogram.swap(values);
}

CBuffer* network_sink::answer_migrate(CBuffer* message) {
  migrate_request request;
  const migrate_request::status status = migrate_request::read(message, request);
  if (status == migrate_request::too_short) {
    log_short("on_qirx_message V2_MIGRATE_REQUEST", message);
    return nullptr;
  }
  RK_LOG(1) << "network_sink::on_qirx_message V2_MIGRATE_REQUEST id = " << m_id << std::endl;
  CBuffer* reply = m_pool->GetBuffer();
  if (!reply) {
    RK_LOG_LIMITED(4, "network_sink::on_qirx_message - V2_MIGRATE_REQUEST - NO BUFFERS!!")
        << std::endl;
    return nullptr;
  }
  // A request whose name lies outside the datagram is not one to act on.
  if (status == migrate_request::name_outside) {
    // Written directly and not through finish_migrate, so the source token and the SSRC stay as
    // they are.
    migrate_request::write_reply(reply, V2_RESULT_GENERIC_ERROR, 0, request.value2,
                                 request.value3);
    RK_LOG_LIMITED(
        3, "network_sink::on_qirx_message - V2_MIGRATE_REQUEST - name past the end; id = ")
        << m_id << std::endl;
    return reply;
  }
  if (status != migrate_request::ok) {
    finish_migrate(request, reply, V2_RESULT_GENERIC_ERROR, 0, 0);
    return reply;
  }
  // The header fields are copied out now because the callback may run after on_qirx_message has
  // released the message.
  const RtpHeader header(message);
  const uint16_t kind = header.msg_type();
  const uint32_t seq = header.msg_seq();
  const uint32_t ssrc = header.ssrc();
  std::optional<uint32_t> taken_before;
  // A repeat of the request taken last gets no second migration; its spare reply buffer goes back
  // here.
  if (!take_migrate_request(seq, taken_before)) {
    reply->release();
    return nullptr;
  }
  data_sink_handler* h = handler();
  if (!h) {
    finish_migrate(request, reply, V2_RESULT_NOT_SUPPORTED, 0, 0);
    return reply;
  }
  // An answer given within the call is returned, for the channel to send and keep; one
  // given later (the handler opened a file first, off the I/O pool) is sent through the
  // channel then, and kept there for the request's repeats just the same.
  struct handover {
    // Guards both flags, so that exactly one side delivers the reply. If the callback comes first,
    // the end of answer_migrate sees answered and returns the buffer; if answer_migrate has
    // already returned, the callback sees returned and sends it through the channel.
    mutex lock;
    bool returned GUARDED_BY(lock) = false;
    bool answered GUARDED_BY(lock) = false;
  };
  // Shared with the callback, which can outlive this call.
  const auto state = std::make_shared<handover>();
  // Weak, so that a pending migration does not keep the sink alive.
  const std::weak_ptr<data_sink> self = shared_from_this();
  const std::shared_ptr<CBufferPool> pool = m_pool;  // the reply's pool outlives the sink
  // The handler must call the callback at most once, and not at all when it returns false, since
  // the reply is released below in that case.
  const bool taken = h->on_data_sink_migrate(
      shared_from_this(), request.value, request.name, request.flag, request.value2,
      request.value3,
      [self, pool, state, request, reply, kind, seq, ssrc](bool done, uint32_t reply_value,
                                                           uint32_t token) {
        const auto sink = std::static_pointer_cast<network_sink>(self.lock());
        if (!sink) {
          reply->release();
          return;
        }
        // Done before answered is set, so the reply is completely written by the time the other
        // side can return it.
        sink->finish_migrate(request, reply, done ? V2_RESULT_OK : V2_RESULT_NOT_SUPPORTED,
                             reply_value, token);
        mutex_lock hold(state->lock);
        state->answered = true;
        if (!state->returned) return;
        if (const auto ch = sink->channel()) {
          // The buffer goes to the channel with the call; only the branch without a channel
          // releases it here.
          ch->send_answer(kind, seq, ssrc, reply);
        } else {
          reply->release();
        }
      });
  if (!taken) {
    // Not now: as if lost, so that a repeat, once the handler has room, is taken.
    give_back_migrate_request(seq, taken_before);
    reply->release();
    return nullptr;
  }
  mutex_lock hold(state->lock);
  state->returned = true;
  return state->answered ? reply : nullptr;
}

// Marks seq as the request in hand. With 7 stored, another 7 is refused and leaves before
// untouched, while 8 is stored and before becomes 7. Test and store share one lock, so two threads
// cannot both take the same number.
bool network_sink::take_migrate_request(uint32_t seq, std::optional<uint32_t>& before) {
  mutex_lock lock(m_mutex);
  if (m_migrate_seq == seq) return false;
  before = m_migrate_seq;
  m_migrate_seq = seq;
  return true;
}

// Undoes a take: with 7 before it, a refused 8 puts 7 back and a repeated 8 is taken again. If a
// newer request has been stored meanwhile, its number stays.
void network_sink::give_back_migrate_request(uint32_t seq, std::optional<uint32_t> before) {
  mutex_lock lock(m_mutex);
  if (m_migrate_seq == seq) m_migrate_seq = before;
}

// Fills in the reply, then moves the sink to the request's SSRC. This happens for failures passed
// here too, where answer_migrate itself gives token 0. Token, media SSRC, sender and channel
// change under one lock, so they stay in step.
void network_sink::finish_migrate(const migrate_request& request, CBuffer* reply, uint32_t result,
                                  uint32_t reply_value, uint32_t token) {
  migrate_request::write_reply(reply, result, reply_value, request.value2, request.value3);
  mutex_lock lock(m_mutex);
  m_source_token = token;
  m_media_ssrc = request.ssrc;
  if (const auto sender = qos()) sender->SetSSRC(request.ssrc);
  if (const auto ch = channel()) ch->setSSRC(request.ssrc);
}

// Serves both entry points and leaves the release to them. They have checked only for
// SessionMessage::kWireSize, so the length is tested again before the result is read.
void network_sink::take_multicast_answer(CBuffer* message) {
  const uint8_t* p = SessionMessage::received(message, SessionReply::kWireSize);
  if (!p) {
    log_short("on_qirx_message V2_CONFIG_MULTICAST", message);
    return;
  }
  if (SessionReply::read(p).result != V2_RESULT_OK) m_multicast = false;
}

void network_sink::on_qirx_reply(CBuffer* reply) {
  note_heard();
  const uint8_t* p = SessionMessage::received(reply, SessionMessage::kWireSize);
  if (!p) {
    log_short("on_qirx_reply", reply);
    if (reply) reply->release();
    return;
  }
  const uint32_t id = SessionMessage::read(p).message_id;
  switch (id) {
    case V2_SOURCE_INFO:
      RK_LOG(1) << "network_sink::on_qirx_reply V2_SOURCE_INFO id = " << m_id << std::endl;
      break;
    case V2_CONFIG_MULTICAST:
      take_multicast_answer(reply);
      break;
    // Needs no action, but is listed so that it counts as activity and is not logged as
    // unexpected.
    case V2_STOP_MULTICAST:
      break;
    default:
      RK_LOG_LIMITED(3, "network_sink::on_qirx_reply unexpected message!! id=")
          << id << std::endl;
      // An unknown id leaves early: it counts as heard, through note_heard, but not as activity.
      reply->release();
      return;
  }
  reply->release();
  mutex_lock lock(m_mutex);
  note_activity(now_us());
}

// Takes over the datagram, which must not be null: the sender's queue receives it, or it is
// released when there is no sender.
void network_sink::on_message(CBuffer* datagram) {
  note_heard();
  mutex_lock lock(m_mutex);
  if (const auto sender = qos()) {
    sender->queueBuffer(datagram);
  } else {
    datagram->release();
  }
  note_activity(now_us());
}
