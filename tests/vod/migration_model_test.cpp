// A file source and a client link driven at random against a model of what every number
// stands for: refusals, seeks of every kind, pauses, play rates, flow values, migrations
// with positions behind and ahead (both cut modes), seeks after cut-overs and retransmission
// requests at any time. Every packet offered to the sink and every packet read again is
// checked against the model: which file, which bytes, its cut length, its seek counter and
// end mark. Seeded; a failure names its seed and step.
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "core/byte_order.h"
#include "media_fixture.h"
#include "recording_distributor_handler.h"
#include "session/data_sink.h"
#include "source_fixture.h"
#include "support/fake_clock.h"
#include "support/log_capture.h"
#include "vod/file_vod_source.h"
#include "vod/ts_index.h"
#include "vod/vod_distributor.h"
#include "vod/vod_distributor_internal.h"
#include "vod/vod_distributor_thread.h"

namespace {

using link_t = vod_distributor::vod_distributor_internal;
using result = vod_distributor::migration_result;

constexpr int header = 30;
constexpr int64_t payload = 1316;
constexpr int bit_rate = 8000000;
constexpr int64_t ms = 1000;
constexpr uint32_t cut_mask = 0x3FFFF;
constexpr int64_t frame_bytes = 700;
constexpr int key_every = 7;

// The media: pattern files told apart by their origins, of other lengths and durations, with
// frames that do not fall on packet boundaries.
struct media {
  std::string name;
  int64_t size;
  uint32_t duration_ms;
  int64_t origin;
  std::unique_ptr<ts_index> index;  // the model's own, for its time questions
  uint32_t last_seq() const { return static_cast<uint32_t>((size - 1) / payload); }
  // Where a migration starts the file for a time: its first key frame at or after the time,
  // else its last key frame. Worked out from how the file was written, not asked of an index.
  int64_t start_for(long long time_ms) const {
    int64_t last = 0;
    for (int64_t at = 0; at < size - 1; at += frame_bytes * key_every) {
      if (at * duration_ms / size >= time_ms) return at;
      last = at;
    }
    return last;
  }
};

class media_set {
 public:
  media_set() {
    add("a.ts", payload * 150, 15000, 0);
    add("b.ts", payload * 240, 12000, int64_t{1} << 24);
    add("c.ts", payload * 95 + 700, 19000, int64_t{2} << 24);
  }
  std::size_t count() const { return m_media.size(); }
  media& at(std::size_t i) { return m_media[i]; }
  std::shared_ptr<file_vod_source> open(std::size_t i) const {
    return m_files.open_streaming(m_media[i].name, bit_rate);
  }

 private:
  void add(const std::string& name, int64_t size, uint32_t duration_ms, int64_t origin) {
    const auto file = m_files.timed_file(name, size, duration_ms, origin, frame_bytes, key_every);
    media m{name, size, duration_ms, origin, std::make_unique<ts_index>()};
    if (!m.index->process_file(file.string())) throw std::runtime_error("no index: " + name);
    m_media.push_back(std::move(m));
  }

  source_files m_files;
  std::vector<media> m_media;
};

// What a number stands for.
struct expected {
  std::size_t file;
  int64_t offset;
  int64_t length;
  uint32_t w;  // the block's first word: the cut length in bits 14-31
  bool end;
};

// A stretch of one run that one source sent: numbers first_number on, own numbers first_own
// on, the first of them starting at `start`.
struct segment {
  std::size_t file;
  std::shared_ptr<file_vod_source> source;
  uint32_t first_number;
  uint32_t first_own;
  int64_t start;
  bool sent_any = false;
  uint32_t last_sent_own = 0;
  bool closed = false;
  uint32_t last_number = 0;  // when closed: the packet cut at the switch
};

struct pending_migration {
  std::size_t file;
  std::shared_ptr<file_vod_source> source;
  int64_t start;
  int64_t leave;
};

class model;

// Stands where the download sink stands: refuses at random, and reads the numbers asked for
// again before each packet, through its old-data provider, as a retransmission request does.
class model_sink : public data_sink {
 public:
  explicit model_sink(model& m)
      : data_sink(nullptr, node_guid("model"), stream_guid(), session_guid()), m_model(m) {}
  int get_type() override { return 0; }
  bool set_old_data_provider(old_data_provider* p) override {
    m_provider = p;
    return true;
  }
  bool send_data(CBuffer* packet, uint32_t sequence, std::shared_ptr<Ticks>, bool, bool) override;
  void ask_again(uint32_t number) { m_asked.push_back(number); }
  old_data_provider* provider() const { return m_provider; }

 private:
  model& m_model;
  old_data_provider* m_provider = nullptr;
  std::vector<uint32_t> m_asked;
};

class model {
 public:
  model(media_set& media, unsigned seed) : m_media(media), m_random(seed) {
    m_refusal = std::uniform_real_distribution<double>(0, 0.3)(m_random);
  }

  void run(int steps) {
    auto first = m_media.open(0);
    ASSERT_NE(first, nullptr);
    m_segments.push_back(segment{0, first, 0, 0, 0});
    m_link = std::make_unique<link_t>(&m_distributor, first, m_sink, m_thread);
    m_link->attach_sink();
    for (m_step = 0; m_step < steps && !::testing::Test::HasFailure(); ++m_step) step();
    m_link.reset();
  }

  // The sink's offers, checked and answered.
  bool offer(CBuffer* packet, uint32_t number);
  void check_reread(uint32_t number, const CBuffer* again);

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

  void step();
  void pump();
  void migrate();
  void seek();
  void ask_again();

  segment& playing() { return m_segments.back(); }
  media& file_of(const segment& s) { return m_media.at(s.file); }
  static uint32_t own_of(const segment& s, uint32_t number) {
    return s.first_own + (number - s.first_number);
  }
  static int64_t position_of(const segment& s, uint32_t own) {
    return own == s.first_own ? s.start : static_cast<int64_t>(own) * payload;
  }
  expected plain(const segment& s, uint32_t own) {
    const media& m = file_of(s);
    const int64_t position = position_of(s, own);
    const int64_t end = std::min((static_cast<int64_t>(own) + 1) * payload, m.size);
    return expected{s.file, position, std::max<int64_t>(0, end - position), 0,
                    own >= m.last_seq()};
  }
  // The segment that sent the number, or null when its source was let go.
  const segment* owner_of(uint32_t number) const;
  void new_run(int64_t start);
  void expect_packet(const CBuffer* packet, const expected& e, bool first_copy, uint32_t number);

  media_set& m_media;
  std::mt19937 m_random;
  double m_refusal = 0;
  int m_step = 0;
  fake_clock m_clock{1000000 * ms};
  recording_distributor_handler m_handler;
  boost::asio::io_context m_io;
  vod_distributor m_distributor{&m_handler, nullptr, m_io};
  std::shared_ptr<vod_distributor::vod_distributor_thread> m_thread =
      std::make_shared<vod_distributor::vod_distributor_thread>();
  std::shared_ptr<model_sink> m_sink = std::make_shared<model_sink>(*this);
  std::unique_ptr<link_t> m_link;
  file_vod_source::batch_buffer m_scratch;

  uint8_t m_counter = 0;
  uint8_t m_flow = 0;
  std::vector<segment> m_segments;          // of the current run; the last one plays
  std::map<uint32_t, expected> m_assigned;  // the numbers of this run that went out
  uint32_t m_next = 0;
  std::optional<pending_migration> m_pending;
  std::size_t m_cut_overs = 0;
};

bool model_sink::send_data(CBuffer* packet, uint32_t sequence, std::shared_ptr<Ticks>, bool,
                           bool) {
  std::vector<uint32_t> asked;
  asked.swap(m_asked);
  for (uint32_t number : asked) {
    m_model.check_reread(number, m_provider ? m_provider->give_late_data(number) : nullptr);
  }
  return packet ? m_model.offer(packet, sequence) : true;
}

const segment* model::owner_of(uint32_t number) const {
  std::size_t closed = 0;
  while (closed < m_segments.size() && m_segments[closed].closed) ++closed;
  if (closed == 0 || number > m_segments[closed - 1].last_number) return &m_segments.back();
  // The link keeps the sources of the last few switches; the older ones are let go.
  const std::size_t forgotten =
      closed > link_t::max_earlier_sources ? closed - link_t::max_earlier_sources : 0;
  for (std::size_t i = 0; i < closed; ++i) {
    if (m_segments[i].last_number >= number) return i < forgotten ? nullptr : &m_segments[i];
  }
  return nullptr;
}

void model::expect_packet(const CBuffer* packet, const expected& e, bool first_copy,
                          uint32_t number) {
  SCOPED_TRACE(where() + (first_copy ? "packet " : "re-read ") + std::to_string(number));
  ASSERT_NE(packet, nullptr);
  ASSERT_EQ(static_cast<int64_t>(packet->length), header + e.length);
  const uint8_t* bytes = packet->begin();
  EXPECT_EQ(bytes[12], 0x08 | m_counter | (e.end ? 0x04 : 0));
  if (first_copy) {
    EXPECT_EQ(bytes[13], static_cast<uint8_t>(m_flow << 5));
  }
  EXPECT_EQ(byte_order::load_le32(bytes + 14), e.w);
  EXPECT_EQ(std::vector<uint8_t>(bytes + 18, bytes + 30), std::vector<uint8_t>(12, 0));
  const media& m = m_media.at(e.file);
  EXPECT_EQ(
      pattern_mismatch(bytes + header, static_cast<std::size_t>(e.length), m.origin + e.offset),
      -1)
      << "from " << m.name << " at " << e.offset;
}

bool model::offer(CBuffer* packet, uint32_t number) {
  EXPECT_EQ(number, m_next) << where() << "numbers must run on unbroken";
  segment& s = playing();
  const uint32_t own = own_of(s, number);
  expected e = plain(s, own);
  bool cut_over = false;
  if (m_pending) {
    // The link's test: the packet's place by its own number, its length as assigned.
    const int64_t location = position_of(s, own);
    const int64_t assigned =
        own == s.first_own ? payload - (s.start - static_cast<int64_t>(own) * payload) : payload;
    if (location + assigned >= m_pending->leave) {
      const int64_t cut = m_pending->leave - location;
      if (cut >= 0) {
        e.length = std::min(cut, e.length);
        e.w = (static_cast<uint32_t>(e.length) & cut_mask) << 14;
      }
      cut_over = true;
    }
  }
  expect_packet(packet, e, true, number);
  const bool accepted = !chance(m_refusal);
  // Only a packet that went out can be asked for again; one refused may yet be cut. A
  // refused cut packet is offered again, before anything of the new file.
  if (!accepted) return false;
  m_assigned[number] = e;
  if (cut_over) {
    s.closed = true;
    s.last_number = number;
    const pending_migration target = *m_pending;
    m_pending.reset();
    m_segments.push_back(segment{target.file, target.source, number + 1,
                                 static_cast<uint32_t>(target.start / payload), target.start});
    m_next = number + 1;
    ++m_cut_overs;
  } else {
    s.sent_any = true;
    s.last_sent_own = own;
    m_next = number + 1;
  }
  return true;
}

void model::check_reread(uint32_t number, const CBuffer* again) {
  const auto known = m_assigned.find(number);
  if (known == m_assigned.end()) {
    // Not a number of this run that went out: whatever comes must be a whole packet.
    if (again) {
      EXPECT_GE(again->length, uint32_t(header)) << where();
    }
    return;
  }
  const segment* owner = owner_of(number);
  if (!owner) {
    EXPECT_EQ(again, nullptr) << where() << "number " << number << " of a file let go";
    return;
  }
  expect_packet(again, known->second, false, number);
}

void model::new_run(int64_t start) {
  m_counter = (m_counter + 1) & 3;
  segment s = playing();
  const uint32_t own = static_cast<uint32_t>(start / payload);
  m_segments.assign(1, segment{s.file, s.source, own, own, start});
  m_assigned.clear();
  m_pending.reset();
  m_next = own;
}

void model::pump() {
  m_clock.advance((1 + random(20)) * ms);
  m_link->current_source()->work(m_scratch);
  // The link plays what the model says plays.
  ASSERT_EQ(m_link->current_source(), playing().source) << where();
  if (m_cut_overs > 0) {
    ASSERT_FALSE(m_handler.migrated().empty()) << where();
    EXPECT_EQ(m_handler.migrated().back().second, playing().source) << where();
  }
}

void model::migrate() {
  const std::size_t file = random(static_cast<uint32_t>(m_media.count()));
  auto target = m_media.open(file);
  ASSERT_NE(target, nullptr);
  const bool cut_at_new_position = chance(0.5);
  uint32_t position = 0;
  switch (random(4)) {
    case 0:
      break;  // the last packet sent
    case 1:   // behind: a number sent lately, maybe of an earlier file
      position = m_next > 60 ? m_next - 1 - random(60) : random(m_next + 1);
      break;
    case 2:
      position = m_next + random(120);
      break;  // ahead
    default:
      position = static_cast<uint32_t>(m_random());
      break;  // anything
  }

  // The model's answer: the time of the numbered packet in the file that sent it (or will).
  result wanted = result::queued;
  pending_migration next{file, target, 0, 0};
  const segment* owner = position == 0 ? &playing() : owner_of(position);
  if (!owner) {
    wanted = result::position_unknown;
  } else {
    uint32_t own;
    if (position == 0) {
      own = owner->sent_any ? owner->last_sent_own : owner->first_own;
    } else {
      own = own_of(*owner, position);
    }
    long long time_ms = file_of(*owner).index->time_by_position(position_of(*owner, own));
    media& m = m_media.at(file);
    if (time_ms < 0 || time_ms > static_cast<long long>(m.duration_ms)) {
      wanted = result::seek_refused;
    } else {
      next.start = m.start_for(time_ms);
      if (cut_at_new_position) time_ms = m.index->time_by_position(next.start);
      long long found = std::numeric_limits<long long>::max();
      next.leave =
          file_of(playing()).index->frame_position_by_time(time_ms, found, file_index::backward);
    }
  }
  const std::size_t queued_before = m_handler.queued().size();
  ASSERT_EQ(m_link->migrate_at(target, position, cut_at_new_position), wanted)
      << where() << "migration to " << m_media.at(file).name << " at " << position;
  if (wanted != result::queued) {
    EXPECT_EQ(m_handler.queued().size(), queued_before) << where();
    return;
  }
  ASSERT_EQ(m_handler.queued().size(), queued_before + 1) << where();
  EXPECT_EQ(m_handler.queued().back().second, target) << where();
  m_pending = next;
}

void model::seek() {
  const media& m = file_of(playing());
  if (chance(0.5)) {
    const float percent = static_cast<float>(static_cast<int>(random(111)) - 5);
    m_link->seek(percent);
    if (percent < 0 || percent > 100) return;  // refused: the run goes on untouched
    const float scaled = static_cast<float>(m.duration_ms) * percent;
    const int64_t t = static_cast<int64_t>(static_cast<double>(scaled) / 100 + 0.5);
    long long found = 0;
    new_run(m.index->key_position_by_time(t, found, file_index::nearest));
  } else {
    const int64_t position =
        static_cast<int64_t>(random(static_cast<uint32_t>(m.size + 41))) - 20;
    m_link->seek_by_bytes(position);
    if (position < 0 || position > m.size) return;
    new_run(position);
  }
}

void model::ask_again() {
  const int count = 1 + static_cast<int>(random(5));
  for (int i = 0; i < count; ++i) {
    uint32_t number;
    if (!m_assigned.empty() && chance(0.85)) {
      auto at = m_assigned.begin();
      std::advance(at, random(static_cast<uint32_t>(m_assigned.size())));
      number = at->first;
    } else {
      number = m_next + random(50) - 25;
    }
    if (chance(0.5)) {
      m_sink->ask_again(number);  // read before the next packet, inside work()
    } else {
      check_reread(number, m_link->give_late_data(number));  // between two passes
    }
  }
}

void model::step() {
  const uint32_t roll = random(100);
  if (roll < 50) return pump();
  if (roll < 66) return ask_again();
  if (roll < 74) return migrate();
  if (roll < 80) return seek();
  switch (roll % 6) {
    case 0:
      m_link->current_source()->pause();
      break;
    case 1:
      m_link->current_source()->resume();
      break;
    case 2:
      m_link->current_source()->set_playrate(0.5f * static_cast<float>(1 + random(6)));
      break;
    case 3: {
      m_flow = static_cast<uint8_t>(random(8));
      m_link->set_flow_control_flag(m_flow);
      break;
    }
    case 4: {
      // A rate change for the file playing, the one pending, or neither.
      const int rate = 2000000 + static_cast<int>(random(12)) * 1000000;
      if (m_pending && chance(0.5)) {
        m_link->set_max_bitrate(m_pending->source, rate);
        EXPECT_EQ(m_pending->source->max_bitrate(), rate) << where();
      } else {
        m_link->set_max_bitrate(playing().source, rate);
      }
      break;
    }
    default:
      pump();
      break;
  }
}

TEST(migration_model, EveryNumberStandsForOnePacketOfOneFile) {
  media_set media;
  log_capture quiet(5);
  for (int seed = 1; seed <= RK_MODEL_RUNS && !::testing::Test::HasFailure(); ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    model m(media, static_cast<unsigned>(seed));
    m.run(400);
  }
}

}  // namespace
