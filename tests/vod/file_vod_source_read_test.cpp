// A file source over a reader that gives fewer bytes than asked in the middle of the file,
// as network and FUSE mounts may: every packet still holds the whole of its bytes.
#include <algorithm>
#include <cstdint>
#include <memory>

#include <gtest/gtest.h>

#include "media_fixture.h"
#include "recording_source_handler.h"
#include "source_fixture.h"
#include "support/fake_clock.h"
#include "vod/file_vod_source.h"

namespace {

constexpr int64_t ms = 1000;
constexpr int header = file_vod_source::streaming_header;
constexpr int64_t payload = file_vod_source::ts_payload_size;

// Gives at most a few hundred bytes a read, the count changing from read to read (a byte
// now and then), and all of the file's end.
class short_reading_file : public vorn_file {
 public:
  long read_at(uint8_t* buf, unsigned long n, int64_t position) const override {
    static constexpr unsigned long most[] = {500, 1, 777, 1316};
    const unsigned long limit = most[m_reads++ % std::size(most)];
    return vorn_file::read_at(buf, std::min(n, limit), position);
  }

 private:
  mutable unsigned m_reads = 0;
};

class short_reading_source : public file_vod_source {
 public:
  using file_vod_source::file_vod_source;

 protected:
  std::unique_ptr<vorn_file> make_file() const override {
    return std::make_unique<short_reading_file>();
  }
};

TEST(file_vod_source_reading, ShortReadsMakeWholePacketsSentAndReadAgain) {
  fake_clock clock{1000000 * ms};
  source_files files;
  constexpr int64_t size = payload * 45 + 700;  // the last packet is short
  constexpr uint32_t last = 45;
  files.indexed_file("short.ts", size, 2000);
  auto source = std::make_shared<short_reading_source>(files.path("short.ts"), nullptr);
  ASSERT_TRUE(source->init_progressive(0, 8000000, false, -1));
  recording_source_handler handler;
  source->set_data_handler(&handler);
  source->set_status_handler(&handler);
  // A refusal part-way through the first batch, so a batch is read in two calls.
  handler.answers = {1, 1, 1, 0};

  file_vod_source::batch_buffer scratch;
  for (int i = 0; i < 1000 && handler.accepted().size() <= last; ++i) {
    clock.advance(ms);
    source->work(scratch);
  }
  EXPECT_EQ(handler.failures, 0);
  const auto sent = handler.accepted();
  ASSERT_EQ(sent.size(), last + 1);
  for (uint32_t n = 0; n <= last; ++n) {
    SCOPED_TRACE("packet " + std::to_string(n));
    const int64_t at = n * payload;
    const int64_t length = std::min(payload, size - at);
    ASSERT_EQ(sent[n].sequence, static_cast<int>(n));
    ASSERT_EQ(static_cast<int64_t>(sent[n].bytes.size()), header + length);
    EXPECT_EQ(pattern_mismatch(sent[n].bytes.data() + header, length, at), -1);
    const CBuffer* again = source->give_late_data(n);
    ASSERT_NE(again, nullptr);
    ASSERT_EQ(static_cast<int64_t>(again->length), header + length);
    EXPECT_EQ(pattern_mismatch(again->begin() + header, length, at), -1);
  }
}

}  // namespace
