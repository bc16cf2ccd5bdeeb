/*
 * Runs the receiver end of a media session as a state machine that touches neither socket nor
 * clock. `start` queues the opening request, after which `on_datagram` and `on_tick` drive
 * everything: session messages are matched by sequence number against `kept_`, media goes to
 * `tracker_`, and the tick handles re-sends, gap requests, playback commands and keep-alives.
 * Little but re-sending happens until `on_open_reply` sets `report_.opened`. A seek ends one
 * tracker's run and begins another, so session totals are the `done_` counters plus the live
 * tracker. Each ending goes through `finish`, which settles the report once.
 */
#include "tools/receiver/receiver_session.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace rk_tools {
namespace {

constexpr int64_t kResendMs = 100;  // the channel's re-send period
constexpr int64_t kKeepMs = 3000;   // and how long a message waits for its answer
constexpr int64_t kFirstKeepAliveMs = 5000;
// With `kArqDatagramsPerTick` this caps a tick at 4 * 256 = 1024 requested numbers, so a large
// hole is asked for over several ticks rather than in one burst.
constexpr size_t kArqEntriesPerDatagram = 256;
constexpr size_t kArqDatagramsPerTick = 4;
// Payload bytes counted per packet when `run_command` turns a byte position into the packet number
// where the next run begins.
constexpr size_t kStreamingPayload = 1316;

std::string result_text(uint32_t result) {
  switch (result) {
    case wire::kResultGeneric:
      return "generic error";
    case wire::kResultProtocolId:
      return "protocol id error";
    case wire::kResultFull:
      return "server full";
    case wire::kResultNotSupported:
      return "not supported";
    case wire::kResultRedirect:
      return "redirect";
    case wire::kResultAlreadyConnected:
      return "already connected";
    case wire::kResultNotFound:
      return "not found";
    default:
      // An unlisted code keeps its number, so 77 reads "result 77" in the refusal message.
      return "result " + std::to_string(result);
  }
}

}  // namespace

const char* status_name(receiver_status s) {
  switch (s) {
    case receiver_status::running:
      return "running";
    case receiver_status::complete:
      return "complete";
    case receiver_status::refused:
      return "refused";
    case receiver_status::no_answer:
      return "no-answer";
    case receiver_status::server_stopped:
      return "server-stopped";
    case receiver_status::incomplete:
      return "incomplete";
    case receiver_status::failed:
      return "failed";
  }
  // Reached only by a value outside the enumeration. The switch has no default, so a compiler that
  // checks enum switches can point out a status added without a name.
  return "?";
}

double receiver_report::bitrate() const {
  // One packet, or several within the same millisecond, gives no span to divide by.
  if (first_media_ms < 0 || last_media_ms <= first_media_ms) return 0;
  // Bytes * 8 bits * 1000 ms: 1,000,000 bytes over 4000 ms give 2,000,000 bit/s. `payload_bytes`
  // is filled in by `finish`, so the result stays 0 while the session runs.
  return static_cast<double>(payload_bytes) * 8000.0 /
         static_cast<double>(last_media_ms - first_media_ms);
}

receiver_session::receiver_session(receiver_settings settings, packet_tracker::payload_sink sink)
    : settings_(std::move(settings)), sink_(std::move(sink)) {
  // `settings_.commands`, `report_.commands` and `command_done_` run in parallel: one index names
  // the same command in all three, and `kept_message::command` stores that index. None of them may
  // be reordered or resized afterwards.
  for (const playback_command& c : settings_.commands) {
    command_outcome o;
    o.command = c;
    report_.commands.push_back(o);
  }
  command_done_.assign(settings_.commands.size(), false);
  rate_ = settings_.play_rate;
}

size_t receiver_session::header_room() const {
  return is_download() ? wire::kDownloadHeaderRoom : wire::kStreamingHeaderRoom;
}

void receiver_session::start(int64_t now_ms) {
  started_ms_ = last_heard_ms_ = now_ms;
  // The tracker has to exist before media can arrive; this first run expects packet numbers from
  // 0.
  new_run(0);
  open_seq_ = next_seq();
  std::vector<uint8_t> request;
  if (settings_.pull_form) {
    pull_request r;
    // The pull form carries half the round trip, so 100 ms goes out as 50, while the download form
    // below carries it whole.
    r.rtt_half_ms = settings_.rtt_ms / 2;
    r.node_id = settings_.node_id;
    r.session_id = settings_.session_id;
    r.stream_id = settings_.path;
    r.max_latency_ms = static_cast<uint16_t>(settings_.max_latency_ms);
    r.echo = static_cast<uint32_t>(settings_.echo);
    r.progressive = is_download() ? 0 : 1;
    r.download = is_download() ? 1 : 0;
    r.bit_rate_kbps = settings_.bit_rate_kbps;
    request = receiver_codec::pull(r, open_seq_, settings_.ssrc);
  } else {
    download_request r;
    r.max_latency_ms = settings_.max_latency_ms;
    r.rtt_ms = settings_.rtt_ms;
    r.node_id = settings_.node_id;
    r.session_id = settings_.session_id;
    r.kind = is_download() ? wire::kKindDownload : wire::kKindProgressive;
    r.echo = settings_.echo;
    r.path = settings_.path;
    request = receiver_codec::download(r, open_seq_, settings_.ssrc);
  }
  const uint32_t id = settings_.pull_form ? wire::kPullSource : wire::kDownloadSource;
  // -1 because the opening request belongs to no playback command; its answer is recognised by
  // `open_seq_` instead.
  send_kept(std::move(request), id, now_ms, -1);
}

// Queues a message and keeps a copy until it is answered or given up. The key is read back from
// the encoded header, so the bytes must already hold their final sequence number. Re-sends repeat
// these same bytes, and so an answer to whichever copy finds the entry.
void receiver_session::send_kept(std::vector<uint8_t> bytes, uint32_t message_id, int64_t now_ms,
                                 int command) {
  session_header h;
  receiver_codec::read_header(bytes.data(), bytes.size(), h);
  send(bytes);
  kept_message& k = kept_[h.msg_seq];
  k = kept_message();
  k.bytes = std::move(bytes);
  k.message_id = message_id;
  k.first_ms = k.last_ms = now_ms;
  k.command = command;
}

std::vector<std::vector<uint8_t>> receiver_session::take_outgoing() {
  std::vector<std::vector<uint8_t>> out;
  // The swap leaves the queue empty, so each datagram is handed out once.
  out.swap(outgoing_);
  return out;
}

void receiver_session::on_datagram(const uint8_t* data, size_t size, int64_t now_ms) {
  // Input before `start` or after `finish` is dropped, which keeps the settled report from
  // changing.
  if (finished() || started_ms_ < 0) return;
  // The top bit of the second byte is masked off before the type is compared, so it does not
  // affect the routing. The size test comes first because a shorter datagram might not have that
  // byte.
  if (size >= wire::kHeaderSize && (data[1] & 0x7F) == wire::kPtSession) {
    session_message m;
    if (!receiver_codec::read_message(data, size, m)) {
      ++report_.malformed;
      return;
    }
    last_heard_ms_ = now_ms;
    on_session_message(m, data, size, now_ms);
  } else {
    on_media(data, size, now_ms);
  }
  check_done(now_ms);
}

bool receiver_session::own_ssrc(uint32_t ssrc) const {
  return ssrc == settings_.ssrc ||
         std::find(other_ssrcs_.begin(), other_ssrcs_.end(), ssrc) != other_ssrcs_.end();
}

void receiver_session::on_session_message(const session_message& m, const uint8_t* data,
                                          size_t size, int64_t now_ms) {
  if (!own_ssrc(m.header.ssrc)) {
    ++report_.foreign;
    return;
  }
  if (m.header.kind == wire::kReplyResend || m.header.kind == wire::kReply) {
    auto kept = kept_.find(m.header.msg_seq);
    // The first answer removed the entry, so answers provoked by re-sent copies end here and no
    // result is recorded twice.
    if (kept == kept_.end()) return;  // a late or repeated answer
    if (kept->second.lose_answer && kept->second.lost_answer.empty()) {
      // Taken as lost: the request stays kept and goes again.
      kept->second.lost_answer.assign(data, data + size);
      return;
    }
    // Moved out before the erase because `on_answer` still reads it, and `finish`, which it may
    // call, clears `kept_`.
    const kept_message message = std::move(kept->second);
    kept_.erase(kept);
    if (!message.lost_answer.empty()) {
      report_.commands[static_cast<size_t>(message.command)].repeat_answered_alike =
          message.lost_answer == std::vector<uint8_t>(data, data + size);
    }
    on_answer(m, message, now_ms);
    return;
  }
  on_server_message(m, now_ms);
}

void receiver_session::on_answer(const session_message& m, const kept_message& kept,
                                 int64_t now_ms) {
  // The sequence number found the request; the message id must agree as well. The one exception is
  // a download request, which may be answered under the extended id.
  if (m.message_id != kept.message_id &&
      !(kept.message_id == wire::kDownloadSource && m.message_id == wire::kDownloadSourceExt)) {
    finish(receiver_status::failed, "answer to message " + std::to_string(kept.message_id) +
                                        " carries message id " + std::to_string(m.message_id));
    return;
  }
  // Tested by sequence number, as the opening request has one of two message ids depending on
  // `pull_form`.
  if (m.header.msg_seq == open_seq_) {
    on_open_reply(m, now_ms);
    return;
  }
  if (m.message_id == wire::kMigrateRequest) {
    on_migrate_answer(m, kept, now_ms);
    return;
  }
  if (m.message_id == wire::kKeepAlive) {
    keep_alive_reply reply;
    if (!receiver_codec::read_keep_alive_reply(m, reply)) {
      ++report_.malformed;
      return;
    }
    ++report_.keep_alive_replies;
    // Measured from the first sending, not the last copy: sent at 1000, re-sent at 1100 and
    // answered at 1130 counts as 130 ms.
    report_.longest_keep_alive_wait_ms =
        std::max(report_.longest_keep_alive_wait_ms, now_ms - kept.first_ms);
    report_.last_keep_alive = reply;
    report_.media_packets_at_reply = report_.media_packets;
    report_.media_bytes_at_reply = report_.media_bytes;
    return;
  }
  uint32_t result = 0;
  // Pause, resume and seek answers get this far. Without a command index there is no outcome to
  // fill in, and an unreadable result leaves the outcome as unanswered.
  if (kept.command < 0 || !receiver_codec::read_result(m, result)) return;
  command_outcome& o = report_.commands[static_cast<size_t>(kept.command)];
  o.result = result;
  o.answered_ms = now_ms;
  if (settings_.answer_observer) settings_.answer_observer(o);
}

void receiver_session::on_migrate_answer(const session_message& m, const kept_message& kept,
                                         int64_t now_ms) {
  command_outcome& o = report_.commands[static_cast<size_t>(kept.command)];
  migrate_reply reply;
  if (!receiver_codec::read_migrate_reply(m, reply)) {
    ++report_.malformed;
    return;
  }
  o.result = reply.result;
  o.answered_ms = now_ms;
  o.interval = reply.interval;
  // The answer set aside earlier is decoded only now, so the report can show its result beside
  // that of the repeated request.
  if (!kept.lost_answer.empty()) {
    session_message lost;
    receiver_codec::read_message(kept.lost_answer.data(), kept.lost_answer.size(), lost);
    migrate_reply first;
    if (receiver_codec::read_migrate_reply(lost, first)) o.lost_result = first.result;
  }
  // The server takes the new SSRC whatever its answer; from now on so does the receiver.
  if (kept.new_ssrc != 0 && kept.new_ssrc != settings_.ssrc) {
    // The old SSRC stays accepted, since media sent under it may still be under way and would
    // otherwise be counted as foreign.
    other_ssrcs_.push_back(settings_.ssrc);
    settings_.ssrc = kept.new_ssrc;
  }
}

void receiver_session::on_open_reply(const session_message& m, int64_t now_ms) {
  open_reply reply;
  if (!receiver_codec::read_open_reply(m, reply)) {
    finish(receiver_status::failed, "answer to the request is too short for its result");
    return;
  }
  // Stored before any check, so that a refused session still reports what the server answered.
  report_.reply = reply;
  if (reply.result != wire::kResultOk) {
    std::string why = "request refused: " + result_text(reply.result);
    if (reply.result == wire::kResultRedirect) why += " to " + reply.redirect;
    finish(receiver_status::refused, why);
    return;
  }
  if (reply.ssrc != settings_.ssrc) {
    finish(receiver_status::failed, "answer carries ssrc " + std::to_string(reply.ssrc));
    return;
  }
  if (reply.echo != settings_.echo) {
    finish(receiver_status::failed, "answer carries echo " + std::to_string(reply.echo));
    return;
  }
  // Opens the gate for gap requests, commands and keep-alives in `on_tick`, for `check_done`, and
  // for the stop message in `finish`. It is set only after result, SSRC and echo have all matched.
  report_.opened = true;
  report_.opened_ms = now_ms;
  next_keep_alive_ms_ = now_ms + settings_.keep_alive_ms;
  interval_start_ms_ = now_ms;
}

void receiver_session::on_server_message(const session_message& m, int64_t now_ms) {
  ++report_.server_messages;
  uint32_t result = wire::kResultOk;
  switch (m.message_id) {
    case wire::kStop: {
      uint8_t reason = 0;
      receiver_codec::read_stop(m, reason);
      // Must be set before `finish`, which reads it to decide against sending a stop of our own.
      report_.server_stop = true;
      report_.server_stop_reason = reason;
      finish(receiver_status::server_stopped,
             "server stopped the session, reason " + std::to_string(reason));
      return;
    }
    case wire::kConfigMulticast:
      result = wire::kResultNotSupported;  // this receiver joins no group
      break;
    case wire::kSourceInfo:
    case wire::kStopMulticast:
    case wire::kRepullSource:
      break;
    default:
      result = wire::kResultNotSupported;
      break;
  }
  // One-way messages expect no reply; others are answered under the message id they came with.
  if (m.header.kind != wire::kOneWay)
    send(receiver_codec::answer(m.header, settings_.ssrc, m.message_id, result));
  (void)now_ms;
}

// Starts a run at packet number `first`, or with -1 when the number is not known. The old tracker
// is flushed first, so payload it still holds reaches the sink ahead of the new run's, and is then
// added to the totals.
void receiver_session::new_run(int64_t first) {
  if (tracker_) {
    tracker_->flush();
    fold_tracker();
  }
  tracker_ = std::make_unique<packet_tracker>(settings_.arq, first, sink_);
  ++report_.runs;
}

// Adds the tracker's counters to the `done_` totals and puts an empty tracker in its place. The
// replacement matters: totals are read as `done_` plus tracker, so keeping the old one would count
// its run twice. `recovery` refers into the old tracker and has to be copied before that. The
// placeholder is not counted in `runs`.
void receiver_session::fold_tracker() {
  if (!tracker_) return;
  done_gaps_ += tracker_->gaps();
  done_recovered_ += tracker_->recovered();
  done_requested_ += tracker_->requested();
  done_lost_ += tracker_->lost();
  done_duplicates_ += tracker_->duplicates();
  done_bytes_ += tracker_->bytes();
  const std::vector<int64_t>& recovery = tracker_->recovery_ms();
  report_.recovery_ms.insert(report_.recovery_ms.end(), recovery.begin(), recovery.end());
  tracker_ = std::make_unique<packet_tracker>(settings_.arq, -1, sink_);
}

void receiver_session::on_media(const uint8_t* data, size_t size, int64_t now_ms) {
  media_packet p;
  if (!receiver_codec::read_media(data, size, header_room(), p)) {
    ++report_.malformed;
    return;
  }
  if (!own_ssrc(p.ssrc)) {
    ++report_.foreign;
    return;
  }
  // Only first copies are counted and dropped, so a re-sent packet gets through. With `lose_every`
  // at 10, first copies 10, 20, 30 and so on vanish before they touch any counter or the silence
  // timer.
  if (settings_.lose_every > 0 && !p.late && ++first_copies_ % settings_.lose_every == 0) return;
  last_heard_ms_ = now_ms;
  if (settings_.media_observer) settings_.media_observer(p);
  if (!is_download()) {
    // The first packet sets the counter to compare with, whatever its value.
    if (seek_counter_ < 0) {
      seek_counter_ = p.seek_counter;
    } else if (p.seek_counter != seek_counter_) {
      // Packets of a run before a seek may still trickle in; only a seek starts a new run.
      if (seeks_pending_ == 0) {
        ++report_.duplicates;
        return;
      }
      --seeks_pending_;
      seek_counter_ = p.seek_counter;
      new_run(next_run_first_);
      // The known start applied to that run alone; left in place, it could be taken for the start
      // of a later one.
      next_run_first_ = -1;
    }
  }
  ++report_.media_packets;
  report_.media_bytes += size;
  ++interval_packets_;
  interval_bytes_ += size;
  if (p.late) ++report_.late_packets;
  if (report_.first_media_ms < 0) report_.first_media_ms = now_ms;
  report_.last_media_ms = now_ms;
  const packet_tracker::verdict v =
      tracker_->add(p.sequence, p.end, p.payload, p.payload_size, now_ms);
  // Re-sent packets are left out because their delay comes from the request, not the path, and
  // would inflate the jitter.
  if (v == packet_tracker::verdict::fresh && !p.late) {
    flow_ = p.flow;
    // Interarrival jitter over the 90 kHz time stamps, smoothed by 1/16.
    const int64_t transit = now_ms * 90 - static_cast<int64_t>(p.timestamp);
    // Two packets arriving 20 ms apart with stamps 900 ticks apart differ by 1800 - 900 = 900
    // ticks, which lifts a jitter of 0 to 900 / 16 = 56.25. The first packet has nothing to be
    // compared with and only sets `last_transit_`.
    if (have_transit_) jitter_ += (std::fabs(double(transit - last_transit_)) - jitter_) / 16.0;
    last_transit_ = transit;
    have_transit_ = true;
  }
  if (tracker_->broken()) finish(receiver_status::failed, "sequence numbers out of range");
}

// Does the timed work in a fixed order: re-sends and the silence limit, which apply even before
// the session is open, then gap requests, commands, keep-alives and the play limit. The caller
// must keep calling it, since no timer runs here.
void receiver_session::on_tick(int64_t now_ms) {
  if (finished() || started_ms_ < 0) return;
  resend_kept(now_ms);
  if (finished()) return;
  if (now_ms - last_heard_ms_ > settings_.silence_ms) {
    finish(receiver_status::no_answer,
           "nothing from the server for " + std::to_string(now_ms - last_heard_ms_) + " ms");
    return;
  }
  if (!report_.opened) return;
  send_gap_requests(now_ms);
  run_due_commands(now_ms);
  // The first keep-alive waits for media, or for 5 s after opening if none comes.
  const bool data_seen =
      report_.media_packets > 0 || now_ms - report_.opened_ms >= kFirstKeepAliveMs;
  if (now_ms >= next_keep_alive_ms_ && data_seen) send_keep_alive(now_ms);
  if (!is_download() && settings_.play_ms > 0 && now_ms - report_.opened_ms >= settings_.play_ms)
    finish(receiver_status::complete, "played for " + std::to_string(settings_.play_ms) + " ms");
  check_done(now_ms);
}

// Repeats unanswered messages and gives up on old ones. With ticks exactly 10 ms apart, a message
// sent at 0 goes again at 100, 200 and so on up to 3000, and is dropped at 3010. A dropped command
// keeps its result of -1; only the opening request ends the session when it is dropped.
void receiver_session::resend_kept(int64_t now_ms) {
  for (auto it = kept_.begin(); it != kept_.end();) {
    kept_message& k = it->second;
    if (now_ms - k.first_ms > kKeepMs) {
      const bool open_request = it->first == open_seq_;
      ++report_.unanswered;
      it = kept_.erase(it);
      if (open_request) {
        finish(receiver_status::no_answer, "no answer to the request");
        // `finish` has cleared `kept_`, so `it` is no longer valid and the loop cannot go on.
        return;
      }
      continue;
    }
    if (now_ms - k.last_ms >= kResendMs) {
      send(k.bytes);
      k.last_ms = now_ms;
    }
    ++it;
  }
}

// Reports loss and duplicate counts for the whole session, but packet and bit rate only since the
// previous keep-alive; the interval counters are therefore reset at the end.
void receiver_session::send_keep_alive(int64_t now_ms) {
  // At least 1, so the divisions below cannot be by zero.
  const int64_t span = std::max<int64_t>(1, now_ms - interval_start_ms_);
  keep_alive k;
  receiver_stats& s = k.stats;
  s.dropped = static_cast<uint32_t>(done_gaps_ + tracker_->gaps());
  s.duplicates = static_cast<uint32_t>(done_duplicates_ + tracker_->duplicates());
  s.packets = static_cast<uint32_t>(report_.media_packets);
  s.packet_rate = static_cast<uint32_t>(interval_packets_ * 1000 / static_cast<uint64_t>(span));
  // 250,000 bytes in 1000 ms give 250,000 * 8000 / 1000 = 2,000,000 bit/s. Whole datagrams are
  // counted, headers included.
  s.bitrate = static_cast<uint32_t>(interval_bytes_ * 8000 / static_cast<uint64_t>(span));
  // 90 ticks make a millisecond, so a jitter of 450 ticks is sent as 5; fractions are cut off.
  s.jitter = static_cast<uint32_t>(jitter_ / 90.0);
  s.arq_dropped = static_cast<uint32_t>(done_lost_ + tracker_->lost());
  s.arq_recovered = static_cast<uint32_t>(done_recovered_ + tracker_->recovered());
  s.arq_duplicate = s.duplicates;
  k.echo = static_cast<uint32_t>(now_ms);
  k.flow_byte = settings_.flow_byte ? flow_ : -1;
  send_kept(receiver_codec::keep_alive_message(k, next_seq(), settings_.ssrc), wire::kKeepAlive,
            now_ms, -1);
  // The server lowers the play rate of a session that stops renewing it.
  send(receiver_codec::set_playrate(rate_, 0, next_seq(), settings_.ssrc));
  ++report_.keep_alives;
  interval_start_ms_ = now_ms;
  interval_packets_ = interval_bytes_ = 0;
  next_keep_alive_ms_ = now_ms + settings_.keep_alive_ms;
}

// Splits the numbers due into datagrams of at most 256, so 600 of them go out as 256, 256 and 88.
void receiver_session::send_gap_requests(int64_t now_ms) {
  std::vector<uint32_t> due =
      tracker_->due_requests(now_ms, kArqEntriesPerDatagram * kArqDatagramsPerTick);
  for (size_t at = 0; at < due.size(); at += kArqEntriesPerDatagram) {
    const size_t end = std::min(due.size(), at + kArqEntriesPerDatagram);
    send(receiver_codec::arq_request(settings_.ssrc,
                                     std::vector<uint32_t>(due.begin() + at, due.begin() + end)));
    ++report_.arq_datagrams;
  }
}

void receiver_session::run_due_commands(int64_t now_ms) {
  // Commands due in the same tick run in list order. The `finished` test keeps those listed after
  // a stop from being sent.
  for (size_t i = 0; i < settings_.commands.size() && !finished(); ++i) {
    if (command_done_[i]) continue;
    const playback_command& c = settings_.commands[i];
    const bool due = c.at_ms >= 0 ? now_ms - report_.opened_ms >= c.at_ms
                                  : report_.media_packets >= c.at_packets;
    if (due) run_command(i, now_ms);
  }
}

// Sends one command under the current SSRC and marks it done, so it is never started twice. Pause,
// resume, seek and migrate are kept until answered; rate and stop get the result -2, as no answer
// is awaited.
void receiver_session::run_command(size_t index, int64_t now_ms) {
  command_done_[index] = true;
  command_outcome& o = report_.commands[index];
  o.sent_ms = now_ms;
  const int command = static_cast<int>(index);
  const uint32_t ssrc = settings_.ssrc;
  switch (o.command.what) {
    case playback_command::type::pause:
      send_kept(receiver_codec::pause(next_seq(), ssrc), wire::kPause, now_ms, command);
      break;
    case playback_command::type::resume:
      send_kept(receiver_codec::resume(next_seq(), ssrc), wire::kResume, now_ms, command);
      break;
    case playback_command::type::seek_percent:
      // Counted on sending, not on the answer, because media of the new run may arrive first and
      // `on_media` would then drop it as left over.
      ++seeks_pending_;
      next_run_first_ = -1;
      send_kept(receiver_codec::seek(static_cast<float>(o.command.value), next_seq(), ssrc),
                wire::kSeek, now_ms, command);
      break;
    case playback_command::type::seek_bytes: {
      const int64_t position = static_cast<int64_t>(o.command.value);
      ++seeks_pending_;
      // Whole packets before the position: byte 1,316,000 gives packet 1000, and byte 2000 gives
      // packet 1. A negative position leaves the start unknown.
      next_run_first_ = position >= 0 ? position / static_cast<int64_t>(kStreamingPayload) : -1;
      send_kept(receiver_codec::bytes_seek(position, next_seq(), ssrc), wire::kBytesSeek, now_ms,
                command);
      break;
    }
    case playback_command::type::rate:
      // Remembered so that the renewals sent with each keep-alive repeat this rate and not the
      // initial one.
      rate_ = static_cast<float>(o.command.value);
      o.result = -2;
      send(receiver_codec::set_playrate(rate_, 0, next_seq(), ssrc));
      break;
    case playback_command::type::stop:
      o.result = -2;
      finish(receiver_status::complete, "stopped as asked");
      break;
    case playback_command::type::migrate:
      send_migrate(o, command, now_ms);
      break;
  }
}

void receiver_session::send_migrate(command_outcome& o, int command, int64_t now_ms) {
  const playback_command::migration& m = o.command.migrate;
  int64_t position = m.position;
  // With `position` at -50 and 1200 as the highest number received, the request names 1150. The
  // lower bound of 0 stands in while nothing has been received.
  if (m.from_received) position += std::max<int64_t>(tracker_->highest(), 0);
  migrate_request r;
  r.position = static_cast<uint32_t>(position);
  r.cut_at_new_position = m.cut_at_new_position;
  r.bit_rate = m.bit_rate;
  r.new_ssrc = m.new_ssrc != 0 ? m.new_ssrc : settings_.ssrc;
  r.file = m.file;
  o.position = r.position;
  // The server's media carry the new SSRC as soon as it has read the request.
  if (!own_ssrc(r.new_ssrc)) other_ssrcs_.push_back(r.new_ssrc);
  const uint32_t seq = next_seq();
  send_kept(receiver_codec::migrate(r, seq, settings_.ssrc), wire::kMigrateRequest, now_ms,
            command);
  // `send_kept` has just made this entry under the same sequence number; the migration's own
  // fields are added here for `on_session_message` and `on_migrate_answer` to read.
  kept_message& kept = kept_[seq];
  kept.new_ssrc = r.new_ssrc;
  kept.lose_answer = m.lose_first_answer;
}

// Ends the session once the media is all there. It runs after each datagram and at the end of a
// tick, and does nothing before the session is open, as the file size comes with the opening
// answer.
void receiver_session::check_done(int64_t now_ms) {
  if (finished() || !report_.opened) return;
  // An empty file sends nothing at all, not even an end-of-file packet.
  if (is_download() && report_.reply.file_size == 0) {
    finish(receiver_status::complete, "download complete");
    return;
  }
  if (tracker_->complete()) {
    const uint64_t bytes = done_bytes_ + tracker_->bytes();
    // A download must also match the announced size, so a complete packet sequence with a
    // different byte total ends as incomplete. Playing has no such test, since it may begin or
    // jump anywhere.
    if (is_download() && bytes != report_.reply.file_size) {
      finish(receiver_status::incomplete, "received " + std::to_string(bytes) +
                                              " bytes of a file of " +
                                              std::to_string(report_.reply.file_size));
    } else {
      finish(receiver_status::complete, is_download() ? "download complete" : "end of stream");
    }
    return;
  }
  if (!is_download() && settings_.play_bytes > 0 &&
      done_bytes_ + tracker_->bytes() >= settings_.play_bytes)
    finish(receiver_status::complete,
           "played " + std::to_string(settings_.play_bytes) + " bytes");
  (void)now_ms;
}

void receiver_session::abort(int64_t now_ms, const std::string& why) {
  if (finished()) return;
  // Before opening there is no data to call incomplete, so the session ends as unanswered.
  finish(report_.opened ? receiver_status::incomplete : receiver_status::no_answer, why);
  (void)now_ms;
}

// The single way out of `running`. The first call wins, and later ones leave status and message as
// they are. It queues the stop copies, so the caller still has to collect them with
// `take_outgoing` afterwards.
void receiver_session::finish(receiver_status status, const std::string& message) {
  if (finished()) return;
  report_.status = status;
  report_.message = message;
  const bool send_stop = report_.opened && !report_.server_stop;
  for (int i = 0; send_stop && i < settings_.stop_copies; ++i)
    send(receiver_codec::stop(settings_.stop_reason, next_seq(), settings_.ssrc));
  kept_.clear();
  // What arrived after a hole that was never filled still goes out, in order.
  if (tracker_) tracker_->flush();
  // Comes after the flush, so that payload released by it is included in `payload_bytes` below.
  fold_tracker();
  report_.gaps = done_gaps_;
  report_.recovered = done_recovered_;
  report_.requested = done_requested_;
  report_.lost = done_lost_;
  // Added, not assigned: `on_media` has already counted stragglers from earlier runs here
  // directly.
  report_.duplicates += done_duplicates_;
  report_.payload_bytes = done_bytes_;
}

}  // namespace rk_tools
