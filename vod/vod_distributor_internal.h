#ifndef RELAYKEEPER_VOD_VOD_DISTRIBUTOR_INTERNAL_H
#define RELAYKEEPER_VOD_VOD_DISTRIBUTOR_INTERNAL_H

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "core/thread_annotations.h"
#include "qos/old_data_provider.h"
#include "vod/data_source_data_handler.h"
#include "vod/vod_distributor.h"
#include "vod/vod_source_status_handler.h"

// Joins one client's sink to the file source that currently feeds it: the source's data
// handler (every packet goes through it to the sink), its status handler (a failure goes
// to the server) and the sink's old-data provider (lost packets are read again by the
// source that produced them). It also switches the client to another file (migration) once
// the packet that reaches the leave position has gone out (a refused one stays the old
// source's to offer again), so the receiver sees one unbroken run of sequence numbers.
//
// Streaming packets carry a 16-byte block at bytes 14-29: a word W (14-17), a word (18-21)
// and a 64-bit word (22-29), held in host order by the source and sent little-endian. Bits
// 14-31 of W hold the payload length of a packet cut at a migration; a packet read again
// carries the block its first copy carried.
//
// A migration is placed here, on the pump thread, where the numbering is known: the number
// the receiver names is looked up in the source that produced it (or will), the target is
// positioned at that time, and the leave position is taken from the file still playing.
//
// Owner: its pump thread (made by the distributor's add, deleted by the thread's removal
// or end). Threads: built on the caller of add; everything else on the pump thread,
// inside the source's work() or as a queued command; note_rate and rate_to_queue on the
// distributor's callers. Lock: the distributor's m_mutex, which guards the play rate asked
// for and the source it was queued to (GUARDED_BY; the distributor's calls assert it, since
// the analysis cannot tell its lock is the one this link names). m_source is written under
// it, on the pump thread; the pump thread reads it without, other threads under it
// (current_source from the distributor's calls), a rule the analysis cannot state.
class vod_distributor::vod_distributor_internal : public data_source_data_handler,
                                                  public vod_source_status_handler,
                                                  public old_data_provider {
 public:
  // Earlier sources kept for re-reads after cut-overs; older ones are let go.
  static constexpr std::size_t max_earlier_sources = 8;
  static constexpr uint32_t no_switch = 0xFFFFFFFFu;

  vod_distributor_internal(vod_distributor* distributor, std::shared_ptr<file_vod_source> source,
                           std::shared_ptr<data_sink> sink,
                           std::shared_ptr<vod_distributor_thread> thread);
  virtual ~vod_distributor_internal();

  vod_distributor_internal(const vod_distributor_internal&) = delete;
  vod_distributor_internal& operator=(const vod_distributor_internal&) = delete;

  // Makes the link the sink's old-data provider; run on the pump thread when it takes the
  // link. The sink reads its provider in send_data, which only this thread calls, so the
  // link stops being the provider (in its destructor) on this thread too.
  void attach_sink();
  // The play rate last asked for, and whether `rate` differs from it; the distributor's
  // m_mutex held. A receiver renews its rate every second.
  bool note_rate(float rate);
  // Whether the rate asked for last must still be queued to the pump thread: it has not been
  // since it changed, to the current source (a cut-over hands the play rate on to the new
  // file, and notes it as queued there). Notes it as queued to the current source; the
  // distributor's m_mutex held.
  bool rate_to_queue();
  // The distributor's lock, for a test that drives a link alone as the distributor would.
  mutex& distributor_lock() const { return m_distributor->m_mutex; }
  std::shared_ptr<file_vod_source> current_source() const { return m_source; }
  const std::shared_ptr<data_sink>& sink() const { return m_sink; }
  const std::shared_ptr<vod_distributor_thread>& thread() const { return m_thread; }
  void post(std::function<void()> command);

  int on_data_source_new_data(CBuffer* packet, int sequence, unsigned long) override;
  int on_data_source_new_info(std::shared_ptr<data_source>, SourceInfo*) override { return 0; }
  void on_vod_source_fatal_error(std::shared_ptr<file_vod_source> source) override;
  CBuffer* give_late_data(unsigned long sequence) override;

  // Commands, run on the pump thread.
  // Switches to `target` when the current file reaches byte `position`, replacing any
  // migration still pending.
  void migrate(long long position, std::shared_ptr<file_vod_source> target);
  // A migration to `target` (set up, not yet positioned) at the time of the packet numbered
  // `sequence` (0: the last one the current source sent). The target goes to the first key
  // frame at or after that time, in both modes; the current file is left at the frame of that
  // time, so up to a key-frame interval is skipped, or with cut_at_new_position at the frame
  // of the time where the target actually starts, so nothing is. Queued: the server is told
  // the target (on_vod_migration_queued).
  migration_result migrate_at(std::shared_ptr<file_vod_source> target, uint32_t sequence,
                              bool cut_at_new_position);
  // A new maximum bit rate for `source`, when it is still the current source or the pending
  // target (0: the file's own rate).
  void set_max_bitrate(const std::shared_ptr<file_vod_source>& source, int bit_rate);
  void seek(float percent);
  void seek_by_bytes(long long position);
  void set_flow_control_flag(int flag);

 private:
  struct earlier_source {
    std::shared_ptr<file_vod_source> source;
    int32_t cut_length;  // payload of the packet cut at the switch; -1: it went out whole
  };

  // Cuts the packet at the migration position when it reaches it: nothing when it does not,
  // else the payload it was cut to (-1: it stays whole, the position lies before it).
  std::optional<int32_t> cut_if_due(CBuffer* packet, uint32_t sequence);
  // Switches to the target once the packet that reached the leave position went out.
  void cut_over(uint32_t sequence, int32_t cut_length);
  // The earlier source whose last packet is the first one numbered `sequence` or later;
  // end() when that source was let go or the number is the current source's.
  std::map<uint32_t, earlier_source>::const_iterator earlier_source_of(uint32_t sequence) const;
  // The source that sent, or will send, the packet numbered `sequence`; null when let go.
  file_vod_source* source_of(uint32_t sequence) const;
  // Gives up a pending target and tells the server which source plays on.
  void drop_target();
  void after_seek(int counter_before);
  void forget_earlier_sources();
  bool streaming() const;

  vod_distributor* m_distributor;
  std::shared_ptr<data_sink> m_sink;
  std::shared_ptr<file_vod_source> m_source;
  std::shared_ptr<file_vod_source> m_target;
  int64_t m_migrate_position = 0;
  std::shared_ptr<vod_distributor_thread> m_thread;
  float m_requested_rate GUARDED_BY(m_distributor->m_mutex) = 1.0f;
  // The source m_requested_rate was queued to; none while it has not been queued since it
  // changed (the first renewal is queued too).
  std::weak_ptr<file_vod_source> m_rate_source GUARDED_BY(m_distributor->m_mutex);
  uint32_t m_switch_sequence = no_switch;
  std::map<uint32_t, earlier_source> m_earlier_sources;
  // Sequences up to this one came from a source no longer kept (valid when m_forgot_any).
  uint32_t m_forgotten_up_to = 0;
  bool m_forgot_any = false;
};

#endif
