#ifndef RELAYKEEPER_SESSION_PACKET_RATE_CONTROL_H
#define RELAYKEEPER_SESSION_PACKET_RATE_CONTROL_H

#include <cstdint>

#include <boost/asio/ip/address_v4.hpp>

class packet_rate_map;

// The packet-rate limit of one download session and the rate window every send is checked
// against. The limit starts from what the client's address last ended with, drops at once
// when the first report shows losses, and then follows the receiver's keep-alives; every
// change opens a new window and moves a 3-bit flow-control sequence on, which the source
// stamps into its packets so that the receiver's figures can be matched to their limit.
//
// Every limit it sets lies in [2, maximum] (the session's maximal packet rate, once known),
// whatever the receiver reports, and a report of rate 0 is never remembered for the address.
// Figures that span a break of the stream (a pause, a seek, a new play rate) say nothing
// about the path: nothing adapts while the stream is paused, and after a break the window
// begins again and the receiver's next report is not adapted to. (During a pause the
// receiver reports the packets it did not get; adapting to that cut the limit to a quarter
// of what the stream needs, which stalled it for seconds after the resume.)
// Times are microseconds of the monotonic clock (Utils::TimeUtils).
//
// Owner: the download sink. Threads: none of its own; the sink calls every operation under
// its own lock. The shared map it writes into has a lock of its own.
class packet_rate_control {
 public:
  // What the control keeps; tests set it up through set_state.
  struct state {
    uint32_t limit = 0xFFFFFFFFu;  // packets per second
    uint32_t step = 1;             // added to the limit at each adaptation
    uint32_t reference_rate = 0;   // the receiver's rate at the last adaptation
    uint32_t send_rate = 0;        // packets per second sent in the current window
    uint32_t dropfactor = 10000;   // sent per received, x 10000, in [10000, 15000]
    bool window_open = false;      // false: sends are not counted against the limit
    int64_t window_start = 0;      // microseconds
    uint64_t window_packets = 0;
    uint8_t flow_sequence = 0;        // 0 to 7
    bool paused = false;              // the stream is paused: nothing adapts
    bool report_spans_break = false;  // the next report covers a break: not adapted to
  };

  // What happened to the stream.
  enum class playback { paused, resumed, moved };

  // One keep-alive's figures, in host order. Differences are to the previous keep-alive.
  struct keepalive {
    int64_t now = 0;
    uint32_t rate = 0;              // the receiver's packet_rate word
    uint32_t packets = 0;           // its packets word: all it has received so far
    uint32_t previous_packets = 0;  // the packets word of the keep-alive before
    uint32_t dropped = 0;
    uint32_t received = 0;
    uint32_t late = 0;       // packets sent again since the keep-alive before
    int flow = -1;           // the reported flow-control sequence, -1 when absent
    uint32_t base_ms = 250;  // round trip plus jitter of the session
  };

  explicit packet_rate_control(packet_rate_map& map);

  packet_rate_control(const packet_rate_control&) = delete;
  packet_rate_control& operator=(const packet_rate_control&) = delete;

  // The first limit of a session from `client`: the address's remembered limit, else 1000
  // for a local client and 128 for any other. Opens the first window at `start`.
  uint32_t begin(const boost::asio::ip::address_v4& client, int64_t start);
  // The session's maximal packet rate; the limit is brought within it at once.
  void set_maximum(uint16_t maximum);
  // A new maximum once the session runs (its source changed, to a file of another rate). The
  // limit keeps its proportion to the maximum: it counts packets of the old file, and the new
  // one needs maximum / old maximum times as many to play as fast (a limit held at the old
  // maximum moves to the new one). A change of the limit opens a new window at `now`, and
  // the next report that would adapt the limit is passed over: its rate mixes both files and
  // would cut the limit below what the new one needs. True when the flow-control sequence
  // moved on (the limit changed and `signal` allowed it).
  bool change_maximum(uint16_t maximum, int64_t now, bool signal);

  // Packets the window allows by `now`: limit x elapsed ms / 1000, rounded.
  int64_t allowance(int64_t now) const;
  int64_t window_age_ms(int64_t now) const;
  // Whether one more packet may leave now; always true while no window is open.
  bool has_room(int64_t now) const;
  // The earliest time, not before `now`, at which has_room holds (the window's packets as
  // they stand): the time a sender that was refused may try again. The largest time for a
  // limit of 0, which never has room.
  int64_t room_at(int64_t now) const;
  void count_sent() { ++m_state.window_packets; }

  // Adapts the limit to a keep-alive of a progressive session. True when the limit changed
  // and `signal` allowed the flow-control sequence to move on.
  bool on_keepalive(const keepalive& k, bool signal);
  // The connection check found no keep-alive for too long: the limit drops by a tenth
  // (not below 2, and only from 11 up). True when the flow-control sequence moved on.
  bool on_keepalives_missed(int64_t now, bool signal);
  // The stream paused, resumed, or moved (a seek, a new play rate) at `now`.
  void on_playback(playback what, int64_t now);

  const state& current() const { return m_state; }
  void set_state(const state& s) { m_state = s; }
  uint32_t limit() const { return m_state.limit; }
  uint8_t flow_sequence() const { return m_state.flow_sequence; }

 private:
  // The limit brought into [2, maximum]; `maxed` tells whether the maximum cut it.
  uint32_t clamp(int64_t limit, bool* maxed = nullptr) const;
  uint32_t reported_rate(uint32_t rate) const;
  void restart_window(int64_t now);
  void measure_send_rate(int64_t now);
  bool adapt_wanted(const keepalive& k) const;
  void fast_limit(const keepalive& k, uint32_t rate);
  void adapt(const keepalive& k, uint32_t rate);
  bool move_flow(bool signal);

  packet_rate_map& m_map;
  uint32_t m_address = 0;
  uint16_t m_maximum = 0;           // 0 until known: only the lower bound applies
  bool m_report_straddles = false;  // the maximum changed since the last adaptation
  state m_state;
};

#endif
