#include "vod/vod_distributor_internal.h"

#include <algorithm>
#include <optional>

#include <boost/asio/post.hpp>

#include "core/CBuffer.h"
#include "core/LogWriter.h"
#include "core/byte_order.h"
#include "core/mutex_lock.h"
#include "session/data_sink.h"
#include "vod/file_vod_source.h"
#include "vod/vod_distributor_handler.h"
#include "vod/vod_distributor_thread.h"

namespace {

constexpr std::size_t block_at = 14;  // the 16-byte block of streaming packets
constexpr uint32_t cut_length_mask = 0x3FFFF;
constexpr int cut_length_shift = 14;

// Between host order and little-endian: W, the second word and the 64-bit word.
void swap_block(CBuffer* packet) {
  uint8_t* block = packet->begin() + block_at;
  byte_order::fix_le<uint32_t>(block);
  byte_order::fix_le<uint32_t>(block + 4);
  byte_order::fix_le<uint64_t>(block + 8);
}

uint32_t with_cut_length(uint32_t w, int64_t cut) {
  return (w & ((1u << cut_length_shift) - 1)) |
         ((static_cast<uint32_t>(cut) & cut_length_mask) << cut_length_shift);
}

// The block of a packet read again, in wire order, as its first copy carried it: all zero
// (the source writes nothing there), but for the cut length of a packet cut at a switch.
void write_reread_block(CBuffer* packet, int32_t cut_length) {
  uint8_t* block = packet->begin() + block_at;
  std::fill(block, block + 16, 0);
  if (cut_length >= 0) byte_order::store_le32(block, with_cut_length(0, cut_length));
}

}  // namespace

vod_distributor::vod_distributor_internal::vod_distributor_internal(
    vod_distributor* distributor, std::shared_ptr<file_vod_source> source,
    std::shared_ptr<data_sink> sink, std::shared_ptr<vod_distributor_thread> thread)
    : m_distributor(distributor),
      m_sink(std::move(sink)),
      m_source(std::move(source)),
      m_thread(std::move(thread)) {
  m_source->set_data_handler(this);
  m_source->set_status_handler(this);
}

vod_distributor::vod_distributor_internal::~vod_distributor_internal() {
  m_sink->set_old_data_provider(nullptr);
}

void vod_distributor::vod_distributor_internal::attach_sink() {
  m_sink->set_old_data_provider(this);
}

// The distributor calls these with its lock held, which the analysis cannot match to the
// link's name for it (the distributor's this against the link's m_distributor): asserted.
bool vod_distributor::vod_distributor_internal::note_rate(float rate) {
  m_distributor->m_mutex.assert_held();
  const bool changed = rate != m_requested_rate;
  m_requested_rate = rate;
  if (changed) m_rate_source.reset();
  return changed;
}

bool vod_distributor::vod_distributor_internal::rate_to_queue() {
  m_distributor->m_mutex.assert_held();
  if (m_rate_source.lock() == m_source) return false;
  m_rate_source = m_source;
  return true;
}

void vod_distributor::vod_distributor_internal::post(std::function<void()> command) {
  m_thread->add_func(std::move(command));
}

bool vod_distributor::vod_distributor_internal::streaming() const {
  return m_source->GetHeaderSize() == file_vod_source::streaming_header;
}

int vod_distributor::vod_distributor_internal::on_data_source_new_data(CBuffer* packet,
                                                                       int sequence,
                                                                       unsigned long) {
  // The source's own number plus its offset. Offsets start at 0 again at every seek, so a
  // streaming source's number is the packet's as it stands, never one to renumber.
  const uint32_t number = packet ? static_cast<uint32_t>(sequence) : 0;
  const bool stream = streaming();
  // A null packet (nothing new is due) reaches the sink too, which sends with it what was
  // asked for again rather than wait for the next new packet. A stream's carries no marks:
  // it lifts no flood pause.
  bool resume = !stream;
  std::optional<int32_t> cut;
  uint32_t whole_length = 0;
  uint32_t whole_w = 0;
  if (stream && packet) {
    whole_length = packet->length;
    whole_w = byte_order::load<uint32_t>(packet->begin() + block_at);
    if (m_target) cut = cut_if_due(packet, number);
    const uint32_t w = byte_order::load<uint32_t>(packet->begin() + block_at);
    resume = (w & 0x04) != 0 && ((w >> 4) & 3) != 1;
    swap_block(packet);
  }
  if (m_sink->send_data(packet, number, m_distributor->m_ticks, resume, false)) {
    // Only once the cut packet went: switched before, the new file's maximum restarted the
    // session's rate window, which refused the cut packet, and nothing offered it again.
    if (cut) cut_over(number, *cut);
    return 1;
  }
  if (stream && packet) {
    // Back as the source made it, whole, to be offered again: the migration may yet be
    // replaced or dropped before it goes.
    swap_block(packet);
    packet->length = whole_length;
    byte_order::store<uint32_t>(packet->begin() + block_at, whole_w);
  }
  return 0;
}

std::optional<int32_t> vod_distributor::vod_distributor_internal::cut_if_due(CBuffer* packet,
                                                                             uint32_t sequence) {
  int length = 0;
  const int64_t location = m_source->get_sequence_location(sequence, length);
  if (location + length < m_migrate_position) return std::nullopt;
  int64_t cut = m_migrate_position - location;
  if (cut < 0) return -1;
  const int header = m_source->GetHeaderSize();
  // Never past the bytes the packet holds: the file's last packet may be shorter.
  cut = std::min<int64_t>(cut, static_cast<int64_t>(packet->length) - header);
  packet->length = static_cast<uint32_t>(header + cut);
  uint8_t* w = packet->begin() + block_at;
  byte_order::store<uint32_t>(w, with_cut_length(byte_order::load<uint32_t>(w), cut));
  return static_cast<int32_t>(cut);
}

void vod_distributor::vod_distributor_internal::cut_over(uint32_t sequence, int32_t cut_length) {
  RK_LOG(1) << "vod_distributor_internal::on_data_source_new_data - migrating client, id="
            << m_sink->get_id() << " at seq = " << sequence << std::endl;
  const std::shared_ptr<file_vod_source> old = m_source;
  old->stop();
  if (cut_length >= 0) {
    int length = 0;
    old->get_sequence_location(sequence, length);
    old->set_cut_offset(static_cast<int>(sequence), length - cut_length);
  }
  m_earlier_sources.emplace(sequence, earlier_source{old, cut_length});
  if (m_earlier_sources.size() > max_earlier_sources) {
    m_forgotten_up_to = m_earlier_sources.begin()->first;
    m_forgot_any = true;
    m_earlier_sources.erase(m_earlier_sources.begin());
  }
  m_switch_sequence = sequence;
  {
    mutex_lock hold(m_distributor->m_mutex);
    m_source = std::move(m_target);
    m_target.reset();
    // The rate goes with the file (below), so a renewal of it has nothing to queue.
    if (m_rate_source.lock() == old) m_rate_source = m_source;
  }
  m_source->set_data_handler(this);
  m_source->set_status_handler(this);
  // The session's flow control goes on with the new file, or rate adaptation would stall;
  // so does its play rate, or the new file ran at 1.0 until the receiver's next renewal.
  m_source->set_flow_control(old->flow_control());
  m_source->set_playrate(old->play_rate());
  m_source->set_sequence_offset(sequence);
  m_sink->set_old_data_provider(this);
  m_distributor->m_handler->on_vod_migrated(m_sink, m_source);
}

void vod_distributor::vod_distributor_internal::on_vod_source_fatal_error(
    std::shared_ptr<file_vod_source> source) {
  // The server's table names a pending target, not the failed source: point it back at
  // the source first, or the failure would find no client and leave it without media.
  if (m_target && source == m_source) drop_target();
  vod_distributor_handler* handler = m_distributor->m_handler;
  boost::asio::post(m_distributor->m_io_service,
                    [handler, source] { handler->on_vod_failed(source); });
}

std::map<uint32_t, vod_distributor::vod_distributor_internal::earlier_source>::const_iterator
vod_distributor::vod_distributor_internal::earlier_source_of(uint32_t sequence) const {
  if (m_switch_sequence == no_switch || sequence > m_switch_sequence) {
    return m_earlier_sources.end();
  }
  if (m_forgot_any && sequence <= m_forgotten_up_to) return m_earlier_sources.end();
  // The last cut sequence is always a key, so there is one.
  return m_earlier_sources.lower_bound(sequence);
}

file_vod_source* vod_distributor::vod_distributor_internal::source_of(uint32_t sequence) const {
  if (m_switch_sequence == no_switch || sequence > m_switch_sequence) return m_source.get();
  const auto from = earlier_source_of(sequence);
  return from == m_earlier_sources.end() ? nullptr : from->second.source.get();
}

CBuffer* vod_distributor::vod_distributor_internal::give_late_data(unsigned long sequence) {
  const uint32_t number = static_cast<uint32_t>(sequence);
  file_vod_source* const from = source_of(number);
  CBuffer* again = from ? from->give_late_data(number) : nullptr;
  if (!again || from->GetHeaderSize() != file_vod_source::streaming_header) return again;
  const auto earlier = earlier_source_of(number);
  const bool cut = earlier != m_earlier_sources.end() && earlier->first == number;
  write_reread_block(again, cut ? earlier->second.cut_length : -1);
  return again;
}

void vod_distributor::vod_distributor_internal::migrate(long long position,
                                                        std::shared_ptr<file_vod_source> target) {
  m_target = std::move(target);
  m_migrate_position = position;
}

vod_distributor::migration_result vod_distributor::vod_distributor_internal::migrate_at(
    std::shared_ptr<file_vod_source> target, uint32_t sequence, bool cut_at_new_position) {
  file_vod_source* const from = sequence == 0 ? m_source.get() : source_of(sequence);
  if (!from) return migration_result::position_unknown;
  long long time_ms = from->get_time(sequence);
  const auto direction = cut_at_new_position ? file_index::forward : file_index::backward;
  if (!target->seek_by_time(time_ms, direction)) return migration_result::seek_refused;
  // The cut-over keeps the run going: the new file carries the current seek counter.
  target->set_seek_seq(m_source->seek_seq());
  if (cut_at_new_position) time_ms = target->get_time(0);
  migrate(m_source->get_leave_byte(time_ms), target);
  m_distributor->m_handler->on_vod_migration_queued(m_sink, m_target);
  return migration_result::queued;
}

void vod_distributor::vod_distributor_internal::set_max_bitrate(
    const std::shared_ptr<file_vod_source>& source, int bit_rate) {
  if (source && (source == m_source || source == m_target)) source->set_max_bitrate(bit_rate);
}

void vod_distributor::vod_distributor_internal::drop_target() {
  if (!m_target) return;
  m_target.reset();
  m_distributor->m_handler->on_vod_migrated(m_sink, m_source);
}

void vod_distributor::vod_distributor_internal::forget_earlier_sources() {
  m_earlier_sources.clear();
  m_forgot_any = false;
  m_switch_sequence = no_switch;
}

void vod_distributor::vod_distributor_internal::seek(float percent) {
  const int counter = m_source->seek_seq();
  m_source->seek(percent);
  after_seek(counter);
}

void vod_distributor::vod_distributor_internal::seek_by_bytes(long long position) {
  const int counter = m_source->seek_seq();
  m_source->seek_by_bytes(position);
  after_seek(counter);
}

void vod_distributor::vod_distributor_internal::after_seek(int counter_before) {
  // Refused: the run goes on, and its numbers still name what they named. Accepted (the seek
  // counter moved on): the earlier files and a pending migration belonged to the run it ended.
  if (m_source->seek_seq() == counter_before) return;
  forget_earlier_sources();
  drop_target();
}

void vod_distributor::vod_distributor_internal::set_flow_control_flag(int flag) {
  if (m_source) m_source->set_flow_control(flag);
}
