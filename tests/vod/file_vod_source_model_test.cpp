// A file source driven at random against the file it reads: refusals at any packet of a
// batch, seeks to any byte (a first packet cut short), pauses, play rates, flow values and
// re-reads inside and between batches, over downloads and streams whose sizes end anywhere
// in a packet and in a batch. Every packet offered must be the next number of its run and
// carry the file's bytes at that number, a refused one comes again the same, and where the
// source says it stands (get_location) follows what it has read. Seeded; a failure names its
// file, seed and step.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/CBuffer.h"
#include "media_fixture.h"
#include "source_fixture.h"
#include "support/fake_clock.h"
#include "support/log_capture.h"
#include "vod/data_source_data_handler.h"
#include "vod/file_vod_source.h"
#include "vod/vod_source_status_handler.h"

namespace {

constexpr int64_t ms = 1000;
constexpr int bit_rate = 8000000;
constexpr int64_t download_payload = file_vod_source::payload_size;
constexpr int64_t stream_payload = file_vod_source::ts_payload_size;
constexpr int64_t batch = file_vod_source::batch_packets;

struct file_case {
  const char* name;
  bool stream;  // else a download
  int64_t size;
  std::string file() const { return std::string(name) + (stream ? ".ts" : ".bin"); }
};

const file_case file_cases[] = {
    {"one byte", false, 1},
    {"a packet less a byte", false, download_payload - 1},
    {"one packet", false, download_payload},
    {"a packet and a byte", false, download_payload + 1},
    {"one batch", false, download_payload* batch},
    {"a batch and a byte", false, download_payload* batch + 1},
    {"two batches less a byte", false, download_payload * 2 * batch - 1},
    {"a download ending inside a packet", false, download_payload * 57 + 333},
    {"a stream of whole packets", true, stream_payload* batch},
    {"a stream a byte into its last batch", true, stream_payload * 2 * batch + 1},
    {"a stream ending inside a packet", true, stream_payload * 95 + 700},
};

// What the model counts over all runs, to show that the random walk reached the cases that
// matter.
struct coverage {
  int refused_inside_a_batch = 0;
  int first_packets_cut_short = 0;
  int short_last_packets = 0;
  int end_marks = 0;
  int rereads = 0;
};

class source_model : public data_source_data_handler, public vod_source_status_handler {
 public:
  source_model(std::shared_ptr<file_vod_source> source, const file_case& file, unsigned seed,
               fake_clock& clock, coverage& seen)
      : m_source(std::move(source)),
        m_size(file.size),
        m_payload(file.stream ? stream_payload : download_payload),
        m_header(file.stream ? file_vod_source::streaming_header
                             : file_vod_source::download_header),
        m_last_seq(static_cast<uint32_t>((file.size - 1) / m_payload)),
        m_random(seed),
        m_clock(clock),
        m_seen(seen) {
    m_refusal = std::uniform_real_distribution<double>(0, 0.5)(m_random);
    m_source->set_data_handler(this);
    m_source->set_status_handler(this);
  }

  void run(int steps) {
    for (m_step = 0; m_step < steps && !::testing::Test::HasFailure(); ++m_step) {
      step();
      EXPECT_EQ(m_source->get_location(), expected_location()) << where();
    }
  }

  int on_data_source_new_data(CBuffer* packet, int sequence, unsigned long) override {
    if (!packet) return 1;
    EXPECT_FALSE(m_paused) << where() << "a paused source offered a packet";
    const uint32_t number = static_cast<uint32_t>(sequence);
    EXPECT_EQ(number, m_next) << where() << "numbers run on unbroken";
    expect_packet(packet, number, "packet ");
    const bool accepted = !chance(m_refusal);
    if (!accepted && m_offers_this_call > 0) ++m_seen.refused_inside_a_batch;
    ++m_offers_this_call;
    if (number <= m_last_seq) m_read_to = position_of(number) + length_of(number);
    if (accepted) {
      m_next = number + 1;
      m_sent.insert(number);
    }
    // A retransmission asked for in the middle of a batch reads by position and must not
    // disturb the batch.
    if (chance(0.05)) reread();
    return accepted ? 1 : 0;
  }
  int on_data_source_new_info(std::shared_ptr<data_source>, SourceInfo*) override { return 0; }
  void on_vod_source_fatal_error(std::shared_ptr<file_vod_source>) override {
    ADD_FAILURE() << where() << "the source failed";
  }

 private:
  std::string where() const {
    std::ostringstream o;
    o << "step " << m_step << ": ";
    return o.str();
  }
  uint32_t random(uint32_t n) {
    return std::uniform_int_distribution<uint32_t>(0, n - 1)(m_random);
  }
  bool chance(double p) { return std::uniform_real_distribution<double>(0, 1)(m_random) < p; }

  int64_t position_of(uint32_t number) const {
    return number == m_first ? m_start : static_cast<int64_t>(number) * m_payload;
  }
  int64_t length_of(uint32_t number) const {
    const int64_t end = std::min((static_cast<int64_t>(number) + 1) * m_payload, m_size);
    return std::max<int64_t>(end - position_of(number), 0);
  }
  long long expected_location() const {
    const double fraction = static_cast<double>(m_read_to) / static_cast<double>(m_size);
    return static_cast<long long>(static_cast<double>(m_source->get_duration_ms()) * fraction);
  }

  void expect_packet(const CBuffer* packet, uint32_t number, const char* what) {
    SCOPED_TRACE(where() + what + std::to_string(number));
    ASSERT_NE(packet, nullptr);
    const int64_t length = length_of(number);
    ASSERT_EQ(static_cast<int64_t>(packet->length), m_header + length);
    const uint8_t* bytes = packet->begin();
    const bool end = number >= m_last_seq;
    EXPECT_EQ(bytes[12], 0x08 | m_counter | (end ? 0x04 : 0));
    EXPECT_EQ(bytes[13], static_cast<uint8_t>(m_flow << 5));
    for (int i = 14; i < m_header; ++i) EXPECT_EQ(bytes[i], 0) << "header byte " << i;
    EXPECT_EQ(
        pattern_mismatch(bytes + m_header, static_cast<std::size_t>(length), position_of(number)),
        -1);
    if (number == m_first && m_start % m_payload != 0 && length > 0) {
      ++m_seen.first_packets_cut_short;
    }
    if (number == m_last_seq && length > 0 && length < m_payload) ++m_seen.short_last_packets;
    if (number > m_last_seq) ++m_seen.end_marks;
  }

  void step() {
    const uint32_t roll = random(100);
    if (roll < 55) return pump();
    if (roll < 67) return seek();
    if (roll < 75) return reread();
    switch (roll % 5) {
      case 0:
        m_source->pause();
        m_paused = true;
        break;
      case 1:
        m_source->resume();
        m_paused = false;
        break;
      case 2:
        m_source->set_playrate(0.5f * static_cast<float>(1 + random(8)));
        break;
      case 3:
        m_flow = static_cast<uint8_t>(random(8));
        m_source->set_flow_control(m_flow);
        break;
      default:  // now and then a sink that refuses everything for a while
        m_refusal = chance(0.2) ? 1.0 : std::uniform_real_distribution<double>(0, 0.5)(m_random);
    }
  }

  void pump() {
    m_clock.advance(static_cast<int64_t>(random(30)) * ms);
    m_offers_this_call = 0;
    m_source->work(m_scratch);
  }

  // To any byte (more often near the end and on packet boundaries), or out of the file.
  void seek() {
    const uint32_t size = static_cast<uint32_t>(m_size);
    const uint32_t near_end = std::min(size, static_cast<uint32_t>(3 * m_payload));
    int64_t position = 0;
    switch (random(5)) {
      case 0:
        position = random(size + 1);
        break;
      case 1:
        position = m_size - random(near_end + 1);
        break;
      case 2:
        position = static_cast<int64_t>(random(m_last_seq + 2)) * m_payload;
        break;
      case 3:
        position = chance(0.5) ? -1 - int64_t{random(10)} : m_size + 1 + random(10);
        break;
      default:
        break;
    }
    const bool accepted = m_source->seek_by_bytes(position);
    EXPECT_EQ(accepted, position >= 0 && position <= m_size) << where() << position;
    if (!accepted) return;  // the run goes on untouched
    m_counter = (m_counter + 1) & 3;
    m_first = m_next = static_cast<uint32_t>(position / m_payload);
    m_start = m_read_to = position;
    m_sent.clear();
  }

  // A number of this run that went out, read again. Skipped: a packet that went out empty
  // at a seek to the very end, which has no bytes to read again.
  void reread() {
    if (m_sent.empty()) return;
    auto number = m_sent.begin();
    std::advance(number, random(static_cast<uint32_t>(m_sent.size())));
    if (*number <= m_last_seq && length_of(*number) == 0) return;
    ++m_seen.rereads;
    expect_packet(m_source->give_late_data(*number), *number, "re-read ");
  }

  std::shared_ptr<file_vod_source> m_source;
  file_vod_source::batch_buffer m_scratch;
  const int64_t m_size;
  const int64_t m_payload;
  const int m_header;
  const uint32_t m_last_seq;
  std::mt19937 m_random;
  fake_clock& m_clock;
  coverage& m_seen;
  int m_step = 0;
  double m_refusal = 0;
  bool m_paused = false;
  uint8_t m_flow = 0;
  int m_offers_this_call = 0;

  // The run: its seek counter, its first packet (own number and first byte), the number
  // the next offer carries, the numbers that went out, and where the source has read to.
  uint8_t m_counter = 0;
  uint32_t m_first = 0;
  int64_t m_start = 0;
  uint32_t m_next = 0;
  std::set<uint32_t> m_sent;
  int64_t m_read_to = 0;
};

TEST(file_vod_source_model, EveryPacketCarriesTheFilesBytesAtItsNumber) {
  source_files files;
  for (const file_case& file : file_cases) {
    if (file.stream) {
      files.indexed_file(file.file(), file.size, 4000);
    } else {
      write_pattern_file(files.path(file.file()), file.size);
    }
  }
  log_capture quiet(5);
  fake_clock clock{1000000 * ms};
  coverage seen;
  for (const file_case& file : file_cases) {
    for (int seed = 1; seed <= RK_MODEL_RUNS / 4 && !::testing::Test::HasFailure(); ++seed) {
      SCOPED_TRACE(std::string(file.name) + ", seed " + std::to_string(seed));
      std::shared_ptr<file_vod_source> source;
      if (file.stream) {
        source = files.open_streaming(file.file(), bit_rate);
      } else {
        source = std::make_shared<file_vod_source>(files.path(file.file()), nullptr);
        if (!source->init_download(bit_rate, -1)) source.reset();
      }
      ASSERT_NE(source, nullptr);
      source_model model(source, file, static_cast<unsigned>(seed), clock, seen);
      model.run(300);
    }
  }
  EXPECT_GT(seen.refused_inside_a_batch, 0);
  EXPECT_GT(seen.first_packets_cut_short, 0);
  EXPECT_GT(seen.short_last_packets, 0);
  EXPECT_GT(seen.end_marks, 0);
  EXPECT_GT(seen.rereads, 0);
}

}  // namespace
