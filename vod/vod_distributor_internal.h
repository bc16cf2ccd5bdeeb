#ifndef RELAYKEEPER_VOD_VOD_DISTRIBUTOR_INTERNAL_H
#define RELAYKEEPER_VOD_VOD_DISTRIBUTOR_INTERNAL_H

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

#include "qos/old_data_provider.h"
#include "vod/data_source_data_handler.h"
#include "vod/vod_distributor.h"
#include "vod/vod_source_status_handler.h"

// Joins one client's sink to the file source that currently feeds it: the source's data
// handler (every packet goes through it to the sink), its status handler (a failure goes
// to the server) and the sink's old-data provider (lost packets are read again by the
// source that produced them). It also switches the client to another file (migration) in
// the hand-over of the packet that reaches the leave position, so the receiver sees one
// unbroken run of sequence numbers.
//
// Streaming packets carry a 16-byte block at bytes 14-29: a word W (14-17), a word (18-21)
// and a 64-bit word (22-29), held in host order by the source and sent little-endian. Bits
// 14-31 of W hold the payload length of a packet cut at a migration.
//
// Owner: its pump thread (made by the distributor's add, deleted by the thread's removal
// or end). Threads: built on the caller of add; everything else on the pump thread,
// inside the source's work() or as a queued command. m_source is written under the
// distributor's m_mutex; the pump thread reads it without.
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
  void set_last_sequence(int32_t sequence) { m_last_sequence = sequence; }
  // The play rate last asked for, and whether `rate` differs from it; the distributor's
  // m_mutex held. A receiver renews its rate every second.
  bool note_rate(float rate) {
    const bool changed = rate != m_requested_rate;
    m_requested_rate = rate;
    return changed;
  }
  std::shared_ptr<file_vod_source> current_source() const { return m_source; }
  const std::shared_ptr<data_sink>& sink() const { return m_sink; }
  const std::shared_ptr<vod_distributor_thread>& thread() const { return m_thread; }
  void post(std::function<void()> command);

  int on_data_source_new_data(CBuffer* packet, int sequence, unsigned long) override;
  int on_data_source_new_info(std::shared_ptr<data_source>, SourceInfo*) override { return 0; }
  void on_vod_source_fatal_error(std::shared_ptr<file_vod_source> source) override;
  CBuffer* give_late_data(unsigned long sequence) override;

  // Commands, run on the pump thread.
  void migrate(long long position, std::shared_ptr<file_vod_source> target);
  void seek(float percent);
  void seek_by_bytes(long long position);
  void set_flow_control_flag(int flag);

 private:
  // Cuts the packet at the migration position when it reaches it and switches to the target.
  void cut_over_if_due(CBuffer* packet, int sequence);
  // Gives up a pending target and tells the server which source plays on.
  void drop_target();
  void forget_earlier_sources();
  bool streaming() const;

  vod_distributor* m_distributor;
  std::shared_ptr<data_sink> m_sink;
  std::shared_ptr<file_vod_source> m_source;
  std::shared_ptr<file_vod_source> m_target;
  int64_t m_migrate_position = 0;
  std::shared_ptr<vod_distributor_thread> m_thread;
  int32_t m_last_sequence = 0;
  float m_requested_rate = 1.0f;  // the distributor's m_mutex
  uint32_t m_switch_sequence = no_switch;
  std::map<uint32_t, std::shared_ptr<file_vod_source>> m_earlier_sources;
  // Sequences up to this one came from a source no longer kept (valid when m_forgot_any).
  uint32_t m_forgotten_up_to = 0;
  bool m_forgot_any = false;
};

#endif
