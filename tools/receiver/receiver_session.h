#ifndef RELAYKEEPER_TOOLS_RECEIVER_RECEIVER_SESSION_H
#define RELAYKEEPER_TOOLS_RECEIVER_RECEIVER_SESSION_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tools/receiver/packet_tracker.h"
#include "tools/receiver/receiver_codec.h"

// The receiver's side of one session, without any I/O: datagrams and the time go in,
// datagrams to send come out (take_outgoing). It opens the session, re-sends its requests
// every 100 ms until they are answered (3 s at most), answers the server's own messages,
// puts the media back in order through a packet_tracker, asks for the gaps, sends
// keep-alives with its statistics and the flow byte, and play-rate renewals, runs the
// playback commands it was given and ends with V2_STOP, or notes the server's stop. A
// migration may give the session a new SSRC: the new one is taken as the session's once the
// request is sent, and is used by the receiver once the answer came; the old ones stay the
// session's.
//
// Owner: the caller (udp_receiver or a test). Not thread-safe: one thread drives it. Times
// are milliseconds of any monotonic clock.
namespace rk_tools {

struct playback_command {
  enum class type { pause, resume, seek_percent, seek_bytes, rate, stop, migrate };
  // A move to another file (type migrate).
  struct migration {
    std::string file;
    // The number to go on from: `position` (0: the last one the server sent), or, with
    // from_received, `position` after the highest number received (negative: before it).
    int64_t position = 0;
    bool from_received = false;
    bool cut_at_new_position = false;
    uint32_t new_ssrc = 0;           // the session's SSRC from then on; 0: keep it
    int32_t bit_rate = 0;            // bit/s; 0: the new file's own
    bool lose_first_answer = false;  // take the first answer as lost, so the request goes again
  };

  playback_command(type what = type::pause, double value = 0, int64_t at_ms = -1,
                   uint64_t at_packets = 0)
      : what(what), value(value), at_ms(at_ms), at_packets(at_packets) {}

  type what;
  double value;         // percent, byte position or play rate
  int64_t at_ms;        // after the session opened; or, when negative,
  uint64_t at_packets;  // once this many media packets have arrived
  migration migrate;
};

struct command_outcome {
  playback_command command;
  int64_t sent_ms = -1;
  // The server's result; -1 while unanswered, -2 for a command that gets no answer.
  int64_t result = -1;
  int64_t answered_ms = -1;  // when the answer came; -1 while unanswered
  // A migration: the number its request named and the interval the server answered; with
  // lose_first_answer the result in the answer taken as lost, and whether the answer to the
  // repeated request was that same datagram.
  uint32_t position = 0;
  uint32_t interval = 0;
  int64_t lost_result = -1;
  bool repeat_answered_alike = false;
};

struct receiver_settings {
  enum class mode { download, play };
  mode what = mode::download;
  bool pull_form = false;  // V2_PULL_SOURCE instead of V2_DOWNLOAD_SOURCE
  std::string path;
  uint32_t ssrc = 0x524B0001;
  std::string node_id = "rk-receiver";
  std::string session_id = "rk-session";
  uint32_t max_latency_ms = 8000;
  uint32_t rtt_ms = 100;
  uint16_t bit_rate_kbps = 0;  // pull form only; 0 lets the file decide
  int32_t echo = 0x45434845;
  int64_t keep_alive_ms = 1000;
  bool flow_byte = true;
  float play_rate = 1.0f;
  uint8_t stop_reason = 0;
  int stop_copies = 1;
  int64_t play_ms = 0;         // play: stop after this long; 0: until the end
  uint64_t play_bytes = 0;     // play: stop after this much payload; 0: no limit
  int64_t silence_ms = 10000;  // nothing from the server for this long ends the session
  // Drops every Nth media packet that is not a re-send as it arrives, as a lossy path would,
  // so that its number is asked for again (0: none).
  int lose_every = 0;
  packet_tracker::settings arq;
  std::vector<playback_command> commands;
  // Sees every media packet of the session as it arrives, before it is put in order; its
  // payload points into the datagram.
  std::function<void(const media_packet&)> media_observer;
  // Sees the outcome of a pause, resume or seek command when the server's answer arrives,
  // on the thread that runs the session.
  std::function<void(const command_outcome&)> answer_observer;
};

enum class receiver_status {
  running,
  complete,        // downloaded and verified, or played as asked
  refused,         // the server answered the request with an error
  no_answer,       // no answer to the request, or the server fell silent
  server_stopped,  // the server ended the session with V2_STOP
  incomplete,      // the data did not add up
  failed,          // a protocol error, or cancelled
};
const char* status_name(receiver_status s);

struct receiver_report {
  receiver_status status = receiver_status::running;
  std::string message;
  bool opened = false;
  open_reply reply;
  bool server_stop = false;
  uint8_t server_stop_reason = 0;
  uint64_t media_packets = 0;  // every media datagram of this session
  uint64_t late_packets = 0;   // of them, sent again on request
  uint64_t media_bytes = 0;    // datagram bytes of media
  uint64_t payload_bytes = 0;  // handed on in order
  uint64_t duplicates = 0, gaps = 0, recovered = 0, requested = 0, lost = 0;
  // Of each number recovered: the ms from its first request to its arrival.
  std::vector<int64_t> recovery_ms;
  uint64_t arq_datagrams = 0, keep_alives = 0, keep_alive_replies = 0, unanswered = 0;
  // The longest a keep-alive waited for its answer, from its first sending; -1 before one.
  int64_t longest_keep_alive_wait_ms = -1;
  uint64_t server_messages = 0, foreign = 0, malformed = 0, runs = 0;
  int64_t opened_ms = -1, first_media_ms = -1, last_media_ms = -1;
  keep_alive_reply last_keep_alive;
  // What had arrived when that reply did, to set beside what the server says it sent.
  uint64_t media_packets_at_reply = 0, media_bytes_at_reply = 0;
  std::vector<command_outcome> commands;

  // Payload bit rate between the first and the last media packet; 0 before two arrived.
  double bitrate() const;
  bool finished() const { return status != receiver_status::running; }
};

class receiver_session {
 public:
  receiver_session(receiver_settings settings, packet_tracker::payload_sink sink);

  void start(int64_t now_ms);
  void on_datagram(const uint8_t* data, size_t size, int64_t now_ms);
  void on_tick(int64_t now_ms);
  // Ends the session from outside (deadline, cancel): V2_STOP when it was open.
  void abort(int64_t now_ms, const std::string& why);

  std::vector<std::vector<uint8_t>> take_outgoing();
  const receiver_report& report() const { return report_; }
  bool finished() const { return report_.finished(); }

 private:
  struct kept_message {
    std::vector<uint8_t> bytes;
    uint32_t message_id;
    int64_t first_ms;
    int64_t last_ms;
    int command;  // index into report_.commands, or -1
    // A migration: the SSRC it gives the session, and an answer to take as lost.
    uint32_t new_ssrc = 0;
    bool lose_answer = false;
    std::vector<uint8_t> lost_answer;
  };

  uint32_t next_seq() { return ++msg_seq_; }
  void send(std::vector<uint8_t> bytes) { outgoing_.push_back(std::move(bytes)); }
  void send_kept(std::vector<uint8_t> bytes, uint32_t message_id, int64_t now_ms, int command);
  void on_session_message(const session_message& m, const uint8_t* data, size_t size,
                          int64_t now_ms);
  void on_answer(const session_message& m, const kept_message& kept, int64_t now_ms);
  void on_migrate_answer(const session_message& m, const kept_message& kept, int64_t now_ms);
  void send_migrate(command_outcome& o, int command, int64_t now_ms);
  // The session's SSRC, or one it had or is about to have.
  bool own_ssrc(uint32_t ssrc) const;
  void on_open_reply(const session_message& m, int64_t now_ms);
  void on_server_message(const session_message& m, int64_t now_ms);
  void on_media(const uint8_t* data, size_t size, int64_t now_ms);
  void new_run(int64_t first);
  void resend_kept(int64_t now_ms);
  void send_keep_alive(int64_t now_ms);
  void send_gap_requests(int64_t now_ms);
  void run_due_commands(int64_t now_ms);
  void run_command(size_t index, int64_t now_ms);
  void check_done(int64_t now_ms);
  void finish(receiver_status status, const std::string& message);
  void fold_tracker();
  bool is_download() const { return settings_.what == receiver_settings::mode::download; }
  size_t header_room() const;

  receiver_settings settings_;
  packet_tracker::payload_sink sink_;
  std::unique_ptr<packet_tracker> tracker_;
  receiver_report report_;
  std::vector<std::vector<uint8_t>> outgoing_;
  std::map<uint32_t, kept_message> kept_;
  std::vector<uint32_t> other_ssrcs_;  // besides settings_.ssrc
  std::vector<bool> command_done_;
  uint32_t msg_seq_ = 0;
  uint32_t open_seq_ = 0;
  int64_t started_ms_ = -1;
  int64_t last_heard_ms_ = -1;
  int64_t next_keep_alive_ms_ = -1;
  int64_t interval_start_ms_ = -1;
  uint64_t interval_packets_ = 0, interval_bytes_ = 0;
  int seek_counter_ = -1;       // of the current run
  int seeks_pending_ = 0;       // seeks sent since the current run began
  int64_t next_run_first_ = 0;  // where the next run begins, when known
  int flow_ = 0;
  float rate_ = 1.0f;
  double jitter_ = 0;  // in 90 kHz ticks
  int64_t last_transit_ = 0;
  bool have_transit_ = false;
  // Counters of runs that have ended.
  uint64_t done_gaps_ = 0, done_recovered_ = 0, done_requested_ = 0, done_lost_ = 0,
           done_duplicates_ = 0, done_bytes_ = 0;
  uint64_t first_copies_ = 0;  // media packets that were not re-sends, for lose_every
};

}  // namespace rk_tools

#endif
