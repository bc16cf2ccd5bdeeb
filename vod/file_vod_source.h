#ifndef RELAYKEEPER_VOD_FILE_VOD_SOURCE_H
#define RELAYKEEPER_VOD_FILE_VOD_SOURCE_H

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

#include "core/CBuffer.h"
#include "core/variable_clock.h"
#include "core/vorn_file.h"
#include "qos/old_data_provider.h"
#include "vod/data_source.h"
#include "vod/file_index.h"

class ts_index;
class ts_index_cache;
class vod_source_status_handler;

// One media file as a run of numbered packets of a fixed payload, paced at a bit rate.
//
// Packet n (its own number) carries the file bytes [n * payload, (n + 1) * payload); the
// receiver sees it numbered n + the sequence offset. Every packet is read behind a header
// room of 30 bytes (14 for a download): bytes 0-11 belong to the sink, byte 12 holds 0x08,
// the seek counter (bits 0-1) and the end mark (0x04), byte 13 the flow-control value in
// bits 5-7; bytes 14-29 of a streaming packet are left zero for the distributor.
//
// Numbers: a fresh source numbers its packets by their own numbers. A migration target is
// given a sequence offset at its cut-over, so that the receiver's numbers run on unbroken;
// every accepted seek starts a new run (the seek counter moves on) numbered by own numbers
// again, so a number always names one packet of one file within its run.
//
// Reading: work() reads the payload of a batch with one call at the source's position (more
// where the file system gives fewer bytes than asked), into a buffer its caller lends it, and copies each packet from there behind its header. The
// call reads about as many packets as the sink took lately and one more, and the rest of the
// batch with a second call only if the sink takes all of those.
// Re-reads (give_late_data) read by position too; the file's own offset is never used, so
// reads of both kinds may interleave in any order.
//
// Owner: shared pointers (server client table, distributor link). Threads: built and
// initialised on the request's thread; from then on every operation runs on the client's
// distributor thread, a migration's questions (get_time, get_leave_byte, seek_by_time)
// included. The accessors of what initialisation fixed (size, duration, rates, interval,
// path, payload kind) may be read from any thread. No lock of its own.
class file_vod_source : public data_source, public old_data_provider {
 public:
  static constexpr uint32_t buffer_size = 1450;
  static constexpr uint32_t payload_size = 1420;
  static constexpr uint32_t ts_payload_size = 7 * 188;
  static constexpr int streaming_header = 30;
  static constexpr int download_header = 14;
  static constexpr int batch_packets = 20;
  // The lateness of a pump thread's ordinary pass that a fast source is not forgiven (ms).
  static constexpr int64_t late_pass_ms = 2;
  // The payload of one batch as read from the file. It is needed only during work(), so
  // the thread that runs sources lends one to all of them instead of every session holding
  // its own between calls.
  using batch_buffer = std::array<uint8_t, batch_packets * payload_size>;
  static const char* const formats[21];

  file_vod_source(const std::filesystem::path& path, vod_source_status_handler* handler);
  ~file_vod_source() override;

  // A file without a duration given is indexed: with the table `indexes` shares among the
  // sessions of the file where given, else with one of its own.
  bool init_progressive(long long duration_ms, int bit_rate, bool not_progressive, int seek_count,
                        ts_index_cache* indexes = nullptr);
  bool init_download(int bit_rate, int seek_count);
  void set_status_handler(vod_source_status_handler* handler) { m_status_handler = handler; }
  int GetHeaderSize() const { return m_download ? download_header : streaming_header; }

  int get_type() override { return 2; }
  bool stop() override;
  bool seek(float percent) override;
  bool seek_by_bytes(long long position) override;
  bool pause() override;
  bool resume() override;
  bool set_playrate(float rate) override;
  long long get_location() override;

  virtual long long get_duration_ms() { return m_duration_ms; }
  virtual int get_avg_bitrate();
  virtual long long get_size() { return m_file_size; }
  // Hands the sink what the pacing allows, up to batch_packets packets read through
  // `scratch`, which it uses only during the call. Pump thread.
  virtual int work(batch_buffer& scratch);
  // The batch the last work() handed over has left (its sink's end_batch returned). Time
  // since that work() read its budget, beyond an ordinary pass's, is forgiven. Pump thread.
  void batch_left();
  // How long work() will have nothing to do, in ms: 0 while it may send (a sink that
  // refuses takes packets again by itself), else the wait for the pacing's next packet or
  // the next end mark; -1 while paused, stopped, failed or at a play rate of 0, which only
  // a command changes. Pump thread.
  virtual int64_t idle_ms() const;
  virtual bool seek_by_time(long long time_ms, file_index::seek_direction direction);
  CBuffer* give_late_data(unsigned long sequence) override;
  virtual bool indexed() { return m_index != nullptr; }
  virtual int max_bitrate() { return m_max_bitrate; }
  virtual void set_max_bitrate(int bit_rate);
  virtual int seek_seq() { return static_cast<int>(m_seek_counter); }
  // A migration target goes on in the run of the source it replaces: same seek counter.
  void set_seek_seq(int counter) { m_seek_counter = static_cast<uint32_t>(counter) & 3; }
  // The time of the packet numbered `sequence` (as the receiver sees it; 0: the last packet
  // sent, or where the source stands when it has sent nothing since set-up or a seek).
  virtual long long get_time(unsigned int sequence);
  virtual unsigned int get_interval();
  virtual void set_sequence_offset(unsigned int sequence);
  virtual long long get_leave_byte(const long long& time_ms);
  virtual long long get_sequence_location(unsigned int sequence, int& length);
  void set_cut_offset(int sequence, int bytes);

  bool ts_payload() const { return m_ts_payload; }
  const std::filesystem::path& path() const { return m_path; }
  int pace_bitrate() const { return m_pace_bitrate; }
  float play_rate() const { return m_play_rate; }
  // The session's flow-control value; its low 3 bits go into byte 13 of every packet.
  int flow_control() const { return m_flow_control; }
  void set_flow_control(int value) { m_flow_control = value; }

 protected:
  // The file the source reads through; tests give it readers of their own.
  virtual std::unique_ptr<vorn_file> make_file() const { return std::make_unique<vorn_file>(); }

 private:
  bool DispatchBuffer(CBuffer* packet, uint32_t own_number);
  int send_end_of_file();
  // The payload bytes of the packet with this own number: shortened only by a seek inside it.
  uint32_t payload_of(uint32_t own_number) const;
  void stamp(CBuffer* packet, uint32_t own_number) const;
  void report_fatal();
  void fail_fatally();
  void restart_pacing() {
    m_pace_start = m_pace_sent = 0;
    m_left_budget.reset();
  }
  // A call's work, in the order it does it. The payload bytes the pace allows by now, or
  // nothing when it allows no packet yet (the handler is then told nothing is due).
  std::optional<int64_t> pacing_budget();
  // The payload bytes the pace allows by `now`.
  int64_t budget_at(int64_t now) const;
  // Offers the packet the sink refused last time again; false when it is refused again.
  bool send_held(int64_t budget);
  // Reads up to `batch` packets from the position and hands them to the handler until it
  // refuses one (held for the next call), the file fails or the source is stopped; how many
  // it took.
  int read_and_dispatch(batch_buffer& scratch, int batch);
  // How many packets the next call reads first, from what the sink took in this one.
  void size_next_read(int accepted);
  void owe_at_most_a_batch(int64_t budget);
  // How much a late call may still owe: one batch, or the pace of late_pass_ms if that is more.
  void forgive_lateness(int64_t budget);
  // What the pace brings in late_pass_ms, in payload bytes.
  int64_t late_pass_pace() const;
  long read_packets(batch_buffer& scratch, int count);
  // `wanted` bytes from `position` on, over as many reads as the reader needs: one may give
  // fewer bytes than asked in the middle of the file (a network or FUSE mount can), and only
  // a read that gives nothing is the file's end. The bytes read, or -1.
  long read_whole(uint8_t* into, int64_t wanted, int64_t position) const;
  bool open_file(const char* who, int level);
  bool find_size(const char* who);
  void fill_info(uint32_t duration_field);
  // File position of the first payload byte of the packet with this own number.
  int64_t position_of(uint32_t own_number) const;
  bool reposition(int64_t position);
  int compute_max_bitrate();

  bool m_ts_payload = false;
  bool m_download = false;
  int32_t m_flow_control = 0;
  CBuffer m_send_buffer;
  CBuffer m_late_buffer;
  // This session's view of the file's index; its table may be shared with other sessions.
  std::shared_ptr<ts_index> m_index;
  std::unique_ptr<vorn_file> m_file;
  // Where work() reads next: the end of the last packet it put into m_send_buffer (the
  // pending one included), or where a seek put it.
  int64_t m_position = 0;
  int64_t m_pace_start = 0;
  int64_t m_pace_sent = 0;
  // The budget the last work() read, while the packets it handed over have not left yet.
  std::optional<int64_t> m_left_budget;
  int64_t m_duration_ms = 0;
  float m_play_rate = 1.0f;
  int32_t m_max_bitrate = 0;
  variable_clock m_clock;
  uint32_t m_seek_counter = 0;  // 0 to 3
  uint32_t m_last_sent = 0xFFFFFFFFu;
  bool m_sent_since_seek = false;  // a packet was accepted since set-up or the last seek
  uint32_t m_last_seq = 0;
  uint32_t m_seq_offset = 0;
  int32_t m_head_skip = 0;
  uint32_t m_head_skip_seq = 0;
  uint32_t m_trim_seq = 0xFFFFFFFFu;
  int32_t m_trim_bytes = payload_size;
  bool m_at_end = false;
  bool m_paused = false;
  int64_t m_pause_start = 0;
  int64_t m_last_end_packet = 0;
  int32_t m_pace_bitrate = 0;
  bool m_pending = false;
  // Packets work() reads first: one more than the sink took at the last two calls that
  // read (a whole batch for a call it refused nothing at), the larger of the two.
  int m_read_ahead = batch_packets;
  int m_last_wanted = batch_packets;
  std::atomic<bool> m_stop_requested{false};
  uint32_t m_payload_size = payload_size;
  int64_t m_file_size = 0;
  std::filesystem::path m_path;
  vod_source_status_handler* m_status_handler;
};

#endif
