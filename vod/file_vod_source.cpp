#include "vod/file_vod_source.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <limits>
#include <system_error>

#include "core/LogWriter.h"
#include "core/log_throttle.h"
#include "vod/data_source_data_handler.h"
#include "vod/saturate.h"
#include "vod/ts_index.h"
#include "vod/ts_index_cache.h"
#include "vod/vod_source_status_handler.h"

namespace {

constexpr int64_t end_packet_gap_ms = 1000;
constexpr int64_t min_streaming_size = 20000;
constexpr uint32_t max_streaming_packet_rate = 8192;
constexpr uint32_t max_download_packet_rate = 32768;

stream_guid stream_id_of(const std::filesystem::path& path) {
  return stream_guid(path.filename().string());
}

std::string lower_extension(const std::filesystem::path& path) {
  std::string ext = path.filename().extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return ext;
}

// a * b / c, exact while the product fits in 64 bits. a, b >= 0, c > 0.
int64_t scale(int64_t a, int64_t b, int64_t c) {
  if (b == 0 || a <= std::numeric_limits<int64_t>::max() / b) return a * b / c;
  return saturate_cast<int64_t>(static_cast<double>(a) * static_cast<double>(b) /
                                static_cast<double>(c));
}

}  // namespace

const char* const file_vod_source::formats[21] = {
    ".mov", ".mp4", ".mkv", ".avi", ".asf", ".wmv", ".flv",   ".m2ts", ".vob",  ".mpg", ".mpeg",
    ".m4v", ".ts",  ".3gp", ".3g2", ".rm",  ".ogm", ".hdmov", ".f4v",  ".divx", ".xvid"};

file_vod_source::file_vod_source(const std::filesystem::path& path,
                                 vod_source_status_handler* handler)
    : data_source(nullptr, stream_id_of(path)),
      m_send_buffer(buffer_size),
      m_late_buffer(buffer_size),
      m_path(path),
      m_status_handler(handler) {
  // Zeroed so that no stale heap bytes ever reach the wire (bytes 14-29 are never written).
  std::memset(m_send_buffer.data, 0, buffer_size);
  std::memset(m_late_buffer.data, 0, buffer_size);
  m_send_buffer.add_ref();
  m_late_buffer.add_ref();
}

file_vod_source::~file_vod_source() {
  if (m_file) m_file->close();
  m_send_buffer.release();
  m_late_buffer.release();
}

// ---- set-up ----

bool file_vod_source::open_file(const char* who, int level) {
  m_file = make_file();
  if (!m_file->open(m_path.string(), vorn_file::read_only)) {
    RK_LOG_LIMITED_AS(level, "file_vod_source - failed to open file")
        << "file_vod_source::" << who << " - failed to open file: " << m_path.string()
        << std::endl;
    return false;
  }
  m_position = 0;
  return true;
}

// The size from the file system, or, where that says 0 (a device or a pipe-like file),
// from the end of the file.
bool file_vod_source::find_size(const char* who) {
  std::error_code error;
  const auto size = std::filesystem::file_size(m_path, error);
  m_file_size = error ? 0 : static_cast<int64_t>(size);
  if (m_file_size != 0) return true;
  if (!m_file->seek(0, vorn_file::from_end)) {
    RK_LOG(4) << "file_vod_source::" << who
              << " - failed to seek to eof. file: " << m_path.string() << std::endl;
    return false;
  }
  m_file_size = m_file->tell();
  if (m_file_size < 0 || !m_file->seek(0, vorn_file::from_begin)) {
    RK_LOG(4) << "file_vod_source::" << who
              << " - failed to reset file. file: " << m_path.string() << std::endl;
    m_file_size = 0;
    return false;
  }
  return true;
}

void file_vod_source::fill_info(uint32_t duration_field) {
  m_info = SourceInfo();
  m_info.stream_id = m_stream_id.to_string();
  m_info.packet_rate_code = static_cast<uint16_t>(m_max_packet_rate);
  m_info.reserved = 0;
  m_info.file_size = static_cast<uint64_t>(m_file_size);
  m_info.duration = duration_field;
  m_info.source_type = 4;
  m_has_info = true;
}

int file_vod_source::compute_max_bitrate() {
  if (m_index) return m_index->get_speed(0);
  const uint32_t average = static_cast<uint32_t>(get_avg_bitrate());
  return saturate_cast<int>(static_cast<double>(average) * 1.02);
}

bool file_vod_source::init_progressive(long long duration_ms, int bit_rate, bool not_progressive,
                                       int seek_count, ts_index_cache* indexes) {
  m_progressive = !not_progressive;
  m_download = false;
  const std::string ext = lower_extension(m_path);
  m_seek_counter = static_cast<uint32_t>(seek_count + 1) & 3;
  if (std::find_if(std::begin(formats), std::end(formats),
                   [&](const char* f) { return ext == f; }) == std::end(formats)) {
    RK_LOG_LIMITED(2, "file_vod_source::init_progressive unknown file type ") << ext << std::endl;
    return false;
  }
  if (!open_file("init_progressive", 2)) return false;
  if (duration_ms == 0) {
    if (ext != ".ts") {
      RK_LOG_LIMITED(2, "file_vod_source::init_progressive - no ffmpeg, can't find duration. ")
          << std::endl;
      return false;
    }
    if (m_progressive) {
      m_payload_size = ts_payload_size;
      m_ts_payload = true;
    }
    m_index = std::make_shared<ts_index>(indexes ? indexes->acquire(m_path.string())
                                                 : ts_index_table::open(m_path.string()));
    if (!m_index->loaded()) {
      RK_LOG_LIMITED(2, "file_vod_source::init_progressive - failed to open file: ")
          << m_path.string() << std::endl;
      return false;
    }
    m_duration_ms = m_index->duration();
  } else {
    m_duration_ms = duration_ms;
  }
  if (!find_size("init_progressive")) {
    m_duration_ms = 0;
    return false;
  }
  if (m_file_size < min_streaming_size) {
    RK_LOG_LIMITED_AS(3, "file_vod_source::init_progressive - file too small")
        << "file_vod_source::init_progressive -" << m_path.string() << " filesize=" << m_file_size
        << " too small, probably not a valid video file." << std::endl;
    m_file_size = m_duration_ms = 0;
    return false;
  }
  if (m_duration_ms <= 1000) {
    RK_LOG_LIMITED(3,
                   "file_vod_source::init_progressive - file duration can't be determined, or "
                   "too short. file: ")
        << m_path.string() << " duration=" << m_duration_ms << "ms" << std::endl;
    m_file_size = 0;
    return false;
  }
  const uint32_t seconds = static_cast<uint32_t>((m_duration_ms + 500) / 1000);
  m_last_seq = static_cast<uint32_t>((m_file_size - 1) / m_payload_size);
  m_max_bitrate = bit_rate != 0 ? bit_rate : compute_max_bitrate();
  m_pace_bitrate = m_max_bitrate;

  // 1.8 times the packets the bit rate needs. A negative rate is refused as beyond the
  // limit: a small one would round to a packet rate of 0, and the source would never send.
  const double rate = m_max_bitrate * 1.8 * 0.125 / m_payload_size;
  m_max_packet_rate = m_max_bitrate < 0 ? UINT32_MAX : saturate_cast<uint32_t>(rate);
  fill_info(seconds);
  if (m_max_packet_rate > max_streaming_packet_rate) {
    RK_LOG(4) << "file_vod_source::init_progressive - illegal max packet rate "
              << m_max_packet_rate << "; file size=" << m_file_size << " length=" << seconds
              << std::endl;
    return false;
  }
  RK_LOG(1) << "file_vod_source::init_progressive - ok - " << m_stream_id << std::endl;
  m_state = 3;
  m_failure = 0;
  restart_pacing();
  return true;
}

bool file_vod_source::init_download(int bit_rate, int seek_count) {
  m_download = true;
  m_progressive = true;
  if (!open_file("init_download", 1)) return false;
  m_seek_counter = static_cast<uint32_t>(seek_count + 1) & 3;
  if (!find_size("init_download")) return false;
  m_last_seq = static_cast<uint32_t>((m_file_size - 1) / m_payload_size);
  m_max_bitrate = m_pace_bitrate = bit_rate;
  // A negative rate is refused as beyond the limit (see init_progressive).
  const int rate =
      bit_rate < 0 ? INT32_MAX : saturate_cast<int>(bit_rate * 0.125 / m_payload_size + 0.5);
  m_max_packet_rate = static_cast<uint32_t>(rate);
  fill_info(0xFFFFFFFFu);
  if (m_max_packet_rate > max_download_packet_rate) {
    RK_LOG(4) << "file_vod_source::init_download - illegal max packet rate " << rate
              << "; file size=" << m_file_size << std::endl;
    return false;
  }
  RK_LOG(1) << "file_vod_source::init_download - ok - " << m_stream_id
            << " last sequence=" << m_last_seq << std::endl;
  m_state = 3;
  m_failure = 0;
  return true;
}

// ---- pacing ----

void file_vod_source::stamp(CBuffer* packet, uint32_t own_number) const {
  uint8_t* bytes = packet->begin();
  bytes[12] = static_cast<uint8_t>(0x08 | m_seek_counter);
  bytes[13] = static_cast<uint8_t>(m_flow_control << 5);
  if (own_number >= m_last_seq) bytes[12] |= 0x04;
}

bool file_vod_source::DispatchBuffer(CBuffer* packet, uint32_t own_number) {
  stamp(packet, own_number);
  if (own_number >= m_last_seq) m_at_end = true;
  if (m_data_handler && m_data_handler->on_data_source_new_data(
                            packet, static_cast<int>(own_number + m_seq_offset), 0) == 0) {
    return false;
  }
  m_last_sent = own_number;
  m_sent_since_seek = true;
  return true;
}

void file_vod_source::report_fatal() {
  if (m_status_handler) {
    m_status_handler->on_vod_source_fatal_error(
        std::static_pointer_cast<file_vod_source>(weak_from_this().lock()));
  }
}

void file_vod_source::fail_fatally() {
  m_failure = 1;
  m_state = 0;
  report_fatal();
}

int file_vod_source::work(batch_buffer& scratch) {
  if (!m_file) {  // never initialised
    report_fatal();
    return 0;
  }
  m_left_budget.reset();
  if (m_state == 0 || m_paused) return 0;
  if (m_at_end) return send_end_of_file();

  const std::optional<int64_t> budget = pacing_budget();
  if (!budget) return 0;
  // A call puts at most one batch on the wire, a held packet that goes first included.
  int room = batch_packets;
  if (m_pending) {
    if (!send_held(*budget)) return 0;
    m_left_budget = budget;
    --room;
  }

  const int64_t left = (m_file_size - m_position + m_payload_size - 1) / m_payload_size;
  if (left <= 0) {
    // Nothing to read (a seek to the very end): go on with end-of-file packets.
    m_at_end = true;
    return 1;
  }
  // Stopped (a migration cut over): nothing more is read or handed over.
  if (m_stop_requested) return 1;
  const int accepted =
      read_and_dispatch(scratch, static_cast<int>(std::min<int64_t>(room, left)));
  m_pace_sent += static_cast<int64_t>(accepted) * m_payload_size;
  if (accepted > 0) m_left_budget = budget;
  size_next_read(accepted);
  if (m_pending) owe_at_most_a_batch(*budget);
  return accepted + 1;
}

std::optional<int64_t> file_vod_source::pacing_budget() {
  const int64_t now = m_clock.now();
  if (m_pace_start == 0) {
    m_pace_start = now;
    return std::nullopt;
  }
  const int64_t budget = budget_at(now);
  forgive_lateness(budget);
  if (m_pace_sent >= budget) {
    if (m_data_handler) m_data_handler->on_data_source_new_data(nullptr, 0, 0);
    return std::nullopt;
  }
  return budget;
}

int64_t file_vod_source::budget_at(int64_t now) const {
  return ((now - m_pace_start) * m_pace_bitrate + 4000) / 8000;
}

bool file_vod_source::send_held(int64_t budget) {
  if (!DispatchBuffer(&m_send_buffer, m_last_sent + 1)) {
    owe_at_most_a_batch(budget);
    return false;
  }
  // Only a packet that went is charged: charging one for every batch sent the stream at
  // 20/21 of its bit rate.
  m_pace_sent += m_payload_size;
  m_pending = false;
  return true;
}

int file_vod_source::read_and_dispatch(batch_buffer& scratch, int batch) {
  const int header = GetHeaderSize();
  int accepted = 0;
  int read = 0;  // packets whose bytes were read this call
  long got = 0;
  long taken = 0;
  while (accepted < batch && !m_stop_requested) {
    if (accepted == read) {  // every packet read went: read on, to the end of the batch
      const int count = read == 0 ? std::min(m_read_ahead, batch) : batch - read;
      got = read_packets(scratch, count);
      taken = 0;
      read += count;
    }
    const uint32_t number = m_last_sent + 1;
    // The end of the file cuts the last packet short. A failed read is fatal, and so is a
    // packet with nothing in it: the file shrank since it was opened.
    const long length = std::min<long>(payload_of(number), got - taken);
    if (length <= 0) {
      RK_LOG(4) << "file_vod_source::work file read error. errno=" << errno << std::endl;
      fail_fatally();
      break;
    }
    std::memcpy(m_send_buffer.begin() + header, scratch.data() + taken,
                static_cast<std::size_t>(length));
    m_send_buffer.length = static_cast<uint32_t>(length + header);
    taken += length;
    m_position += length;
    if (!DispatchBuffer(&m_send_buffer, number)) {
      m_pending = true;
      break;
    }
    ++accepted;
  }
  return accepted;
}

// The sink's packet-rate window refuses part-way through most batches, and what was read
// past a refusal is read again at the next call. So the next call first reads one packet
// more than the sink took: the packet that meets its refusal is held, not read again, and
// while the sink takes about as many each call what is read is what goes, in one call. A
// sink that takes more costs one call more (the rest of the batch). The larger of the last
// two calls' figures is read, so that a window which lets fewer through once (it refills
// with time) does not cost the next call a second read; one that refused nothing counts
// as a whole batch.
void file_vod_source::size_next_read(int accepted) {
  const int wanted = m_pending ? accepted + 1 : batch_packets;
  m_read_ahead = std::max(wanted, m_last_wanted);
  m_last_wanted = wanted;
}

// The payloads of the next `count` packets from the position, up to the end of the file,
// into the start of `scratch`: the bytes read, or -1.
long file_vod_source::read_packets(batch_buffer& scratch, int count) {
  int64_t wanted = 0;
  for (int i = 0; i < count; ++i) wanted += payload_of(m_last_sent + 1 + i);
  wanted = std::min(wanted, m_file_size - m_position);
  return read_whole(scratch.data(), wanted, m_position);
}

long file_vod_source::read_whole(uint8_t* into, int64_t wanted, int64_t position) const {
  int64_t done = 0;
  while (done < wanted) {
    const long got =
        m_file->read_at(into + done, static_cast<unsigned long>(wanted - done), position + done);
    if (got <= 0) return got < 0 ? -1 : static_cast<long>(done);
    done += got;
  }
  return static_cast<long>(done);
}

int64_t file_vod_source::idle_ms() const {
  if (!m_file) return 0;  // work() reports the failure
  if (m_state == 0 || m_paused || m_stop_requested) return -1;
  const int64_t now = m_clock.now();
  if (m_at_end) {
    if (m_pending || m_last_end_packet == 0) return 0;
    return std::max<int64_t>(m_last_end_packet + end_packet_gap_ms + 1 - now, 0);
  }
  if (m_pace_start == 0) return 0;
  if (m_pace_bitrate <= 0) return -1;
  // work() sends once ((now - start) * rate + 4000) / 8000 passes what it has sent.
  const int64_t needed = (m_pace_sent + 1) * 8000 - 4000;
  const int64_t at = m_pace_start + (needed + m_pace_bitrate - 1) / m_pace_bitrate;
  return std::max<int64_t>(at - now, 0);
}

// A sink that refuses (its packet-rate window is spent, its queue full) keeps the source's
// schedule: what the source could not send goes as soon as the sink takes packets again, up
// to one batch; more would leave as a burst. Restarting the schedule at every refusal lost
// the time of each refusal for good, and a session whose rate window refused a few times a
// second ran below its rate, and a download below the limit it was granted.
void file_vod_source::owe_at_most_a_batch(int64_t budget) {
  m_pace_sent = std::max(m_pace_sent, budget - int64_t{batch_packets} * m_payload_size);
}

// A pump thread that ran late (a slow read of a disk that spun down, on the same thread; a
// stalled process) finds the budget far ahead of what went, and sending all of it would put
// a burst on the wire that a small switch buffer or a Wi-Fi link drops. A thread late by
// less than a batch's time (a rest that ended late on a loaded machine) is forgiven nothing,
// or every late wake-up would cost the stream its rate. Later than that, a batch goes at once
// and the next at the pace: what is owed is forgiven down to what the pace brings in
// late_pass_ms. Forgiven down to one batch, as a refusal's debt is, the batch that went paid
// it off, and the first pass after the clock's next tick sent a second one right behind. A
// refused packet's debt stays at one batch (it is the sink's window, not the thread, that
// held it). A source whose pace brings more than a batch in the thread's shortest rest (a
// download at the largest rates: a batch every 0.6 ms) keeps what that pace brings in
// late_pass_ms, or every ordinary rest would cost it packets.
void file_vod_source::forgive_lateness(int64_t budget) {
  const int64_t owed =
      std::max<int64_t>(int64_t{batch_packets} * m_payload_size, late_pass_pace());
  if (budget - m_pace_sent <= owed) return;
  m_pace_sent = budget - (m_pending ? owed : late_pass_pace());
}

int64_t file_vod_source::late_pass_pace() const {
  return int64_t{m_pace_bitrate} * late_pass_ms / 8000;
}

// A pass held up after work() read its budget (a stalled process, a send that blocked) puts
// its batch on the wire late, and the next pass, right after, found a whole batch owed and
// sent it right behind: two batches back to back. So the time from the budget's reading to
// the batch's leaving is forgiven: the debt as the batch leaves is what it was once work()
// had handed the batch over, and the stream goes on at its pace from there. The pace of
// late_pass_ms is kept, as between passes: the millisecond clock may tick inside an
// ordinary pass, and forgiving that tick would cost a fast download a share of its rate.
void file_vod_source::batch_left() {
  if (!m_left_budget) return;
  const int64_t grown = budget_at(m_clock.now()) - *m_left_budget;
  m_left_budget.reset();
  if (grown > late_pass_pace()) m_pace_sent += grown - late_pass_pace();
}

int file_vod_source::send_end_of_file() {
  if (m_pending && !DispatchBuffer(&m_send_buffer, m_last_sent + 1)) {
    restart_pacing();
    return 0;
  }
  m_pending = false;
  // Stopped (a migration cut over at the packet just handed over): nothing more goes out,
  // or an end-of-file packet would take the next number from the new file.
  if (m_stop_requested) return 0;
  if (m_data_handler) m_data_handler->on_data_source_new_data(nullptr, 0, 0);
  const int64_t now = m_clock.now();
  if (m_last_end_packet != 0 && now <= m_last_end_packet + end_packet_gap_ms) {
    return 0;
  }
  m_last_end_packet = now;
  m_send_buffer.length = static_cast<uint32_t>(GetHeaderSize());
  DispatchBuffer(&m_send_buffer, m_last_sent + 1);
  return 0;
}

bool file_vod_source::stop() {
  m_stop_requested = true;
  return true;
}

// ---- re-reading ----

CBuffer* file_vod_source::give_late_data(unsigned long sequence) {
  const uint32_t relative = static_cast<uint32_t>(sequence) - m_seq_offset;
  const int header = GetHeaderSize();
  if (relative > m_last_seq) {
    // Past the end, or below the offset: the end mark alone. Playback is not touched.
    m_late_buffer.length = static_cast<uint32_t>(header);
    stamp(&m_late_buffer, relative);
    return &m_late_buffer;
  }
  int64_t position = static_cast<int64_t>(relative) * m_payload_size;
  int64_t length = m_payload_size;
  if (relative == m_head_skip_seq) {
    position += m_head_skip;
    length -= m_head_skip;
  }
  if (relative == m_trim_seq) length -= m_trim_bytes;
  length = std::max<int64_t>(length, 0);
  if (!m_file) return nullptr;  // never initialised
  const long got = read_whole(m_late_buffer.begin() + header, length, position);
  if (got < 0) {
    RK_LOG_LIMITED(4, "file_vod_source::give_late_data error reading. errno=")
        << errno << std::endl;
    return nullptr;
  }
  // A packet cut to nothing at a migration is sent again as it went out: header only.
  if (got == 0 && length > 0) return nullptr;
  m_late_buffer.length = static_cast<uint32_t>(got) + header;
  stamp(&m_late_buffer, relative);
  return &m_late_buffer;
}

// ---- seeking ----

bool file_vod_source::reposition(int64_t position) {
  restart_pacing();
  const uint32_t n = static_cast<uint32_t>(position / m_payload_size);
  m_seek_counter = (m_seek_counter + 1) & 3;
  m_last_sent = n - 1;
  m_at_end = false;
  m_head_skip = static_cast<int32_t>(position - static_cast<int64_t>(n) * m_payload_size);
  m_head_skip_seq = n;
  // A new run, numbered by own numbers: with a migration's offset kept, a seek back made
  // numbers below the offset that the link renumbered, and numbers that repeated in the run.
  m_seq_offset = 0;
  m_sent_since_seek = false;
  m_pending = false;
  m_position = position;
  return true;
}

bool file_vod_source::seek_by_bytes(long long position) {
  RK_LOG(1) << "file_vod_source::seek_by_bytes - location= " << position << std::endl;
  if (!m_file || position < 0 || position > m_file_size) return false;
  return reposition(position);
}

bool file_vod_source::seek(float percent) {
  RK_LOG(1) << "file_vod_source::seek - percent= " << percent << std::endl;
  // Written so that NaN fails too.
  if (!m_file || !(percent >= 0.0f && percent <= 100.0f)) return false;
  if (m_index) {
    const float scaled = static_cast<float>(m_duration_ms) * percent;
    const int64_t t = saturate_cast<int64_t>(static_cast<double>(scaled) / 100 + 0.5);
    long long found = 0;
    return seek_by_bytes(m_index->key_position_by_time(t, found, file_index::nearest));
  }
  const float scaled = static_cast<float>(m_file_size) * percent;
  const int64_t position = saturate_cast<int64_t>(static_cast<double>(scaled) / 100 + 0.5);
  // Single-precision rounding may land past the end; the end is as far as a seek goes.
  return reposition(std::min(position, m_file_size));
}

bool file_vod_source::seek_by_time(long long time_ms, file_index::seek_direction direction) {
  RK_LOG(1) << "file_vod_source::seek_by_time - time= " << time_ms << "ms" << std::endl;
  if (!m_file || time_ms < 0 || time_ms > m_duration_ms) return false;
  restart_pacing();
  if (m_index) {
    long long found = 0;
    return seek_by_bytes(m_index->key_position_by_time(time_ms, found, direction));
  }
  return seek_by_bytes(scale(m_file_size, time_ms, m_duration_ms + 500));
}

// ---- pause and rates ----

bool file_vod_source::pause() {
  if (!m_paused) m_pause_start = m_clock.now();
  m_paused = true;
  return true;
}

bool file_vod_source::resume() {
  if (!m_paused || m_pause_start == 0) {
    RK_LOG(1) << "file_vod_source::resume - call without pause" << std::endl;
    return true;
  }
  // The paused time does not count towards the budget. A start of 0 (a seek or a rate
  // change during the pause) means pacing restarts anyway: moving it would make a burst.
  if (m_pace_start != 0) m_pace_start += std::max<int64_t>(m_clock.now() - m_pause_start, 0);
  m_pause_start = 0;
  m_paused = false;
  return true;
}

bool file_vod_source::set_playrate(float rate) {
  if (rate == m_play_rate) return true;  // a renewal: nothing to do, nothing to log
  RK_LOG(1) << "file_vod_source::set_playrate - rate: " << rate << std::endl;
  if (!std::isfinite(rate) || rate < 0) return false;
  restart_pacing();
  m_play_rate = rate;
  m_pace_bitrate = saturate_cast<int32_t>(static_cast<float>(m_max_bitrate) * rate);
  return true;
}

void file_vod_source::set_max_bitrate(int bit_rate) {
  if (bit_rate != 0) {
    m_max_bitrate = bit_rate;
  } else if (m_index || m_duration_ms > 0) {
    m_max_bitrate = compute_max_bitrate();
  }  // else (a download): nothing to work a rate out from; the current one stays
  restart_pacing();
  m_pace_bitrate = m_max_bitrate;
}

int file_vod_source::get_avg_bitrate() {
  if (!m_file || m_duration_ms <= 0) return 0;
  return static_cast<int>(m_file_size * 8000 / m_duration_ms);
}

// ---- migration ----

void file_vod_source::set_sequence_offset(unsigned int sequence) {
  m_seq_offset = static_cast<uint32_t>(sequence) - m_last_sent;
  RK_LOG(1) << "file_vod_source::set_sequence_offset - offset="
            << static_cast<int32_t>(m_seq_offset) << std::endl;
}

void file_vod_source::set_cut_offset(int sequence, int bytes) {
  m_trim_seq = static_cast<uint32_t>(sequence) - m_seq_offset;
  m_trim_bytes = bytes;
}

// ---- queries ----

long long file_vod_source::get_location() {
  if (!m_file || m_file_size <= 0) return 0;
  const double fraction = static_cast<double>(m_position) / static_cast<double>(m_file_size);
  return saturate_cast<int64_t>(static_cast<double>(m_duration_ms) * fraction);
}

uint32_t file_vod_source::payload_of(uint32_t own_number) const {
  return own_number == m_head_skip_seq ? m_payload_size - static_cast<uint32_t>(m_head_skip)
                                       : m_payload_size;
}

int64_t file_vod_source::position_of(uint32_t own_number) const {
  const int64_t position = static_cast<int64_t>(own_number) * m_payload_size;
  return own_number == m_head_skip_seq ? position + m_head_skip : position;
}

long long file_vod_source::get_time(unsigned int sequence) {
  if (!m_index) return 0;
  uint32_t own = static_cast<uint32_t>(sequence) - m_seq_offset;
  if (sequence == 0) own = m_sent_since_seek ? m_last_sent : m_last_sent + 1;
  return m_index->time_by_position(position_of(own));
}

unsigned int file_vod_source::get_interval() {
  int64_t bytes = 0;
  if (m_index) {
    bytes = m_index->avg_bytes_between_keyframes();
  } else if (m_duration_ms > 0) {
    bytes = m_file_size * 5000 / m_duration_ms;
  }
  return (static_cast<uint32_t>(bytes) + m_payload_size / 2) / m_payload_size;
}

long long file_vod_source::get_leave_byte(const long long& time_ms) {
  if (!m_index) return 0;
  long long found = std::numeric_limits<long long>::max();
  return m_index->frame_position_by_time(time_ms, found, file_index::backward);
}

long long file_vod_source::get_sequence_location(unsigned int sequence, int& length) {
  const uint32_t relative = static_cast<uint32_t>(sequence) - m_seq_offset;
  const int64_t position = static_cast<int64_t>(relative) * m_payload_size;
  if (relative == m_head_skip_seq) {
    length = static_cast<int>(m_payload_size) - m_head_skip;
    return position + m_head_skip;
  }
  length = static_cast<int>(m_payload_size);
  return position;
}
