/*
 * Checks what a file_vod_source accepts, refuses and reports once it is set up for streaming or
 * for download. Most sources come from the fixture's files helper, which hands back null when the
 * set-up is refused; the others are built directly on a path, so that a test can look at the
 * constructor alone or at the result of an init call. Limits are tested with values on both sides
 * of the edge. Where a log is captured, its whole list of lines is compared, so the wording,
 * number and order of messages matter too.
 */
#include <gtest/gtest.h>

#include "media_fixture.h"
#include "source_fixture.h"
#include "support/log_capture.h"
#include "vod/file_vod_source.h"

namespace {

class file_vod_source_setup : public ::testing::Test {
 protected:
  source_files files;
};

TEST_F(file_vod_source_setup, StreamingTakesOnlyIndexedTransportStreams) {
  log_capture log(2);
  // The extension is matched without regard to case, so .TS passes as .ts does.
  EXPECT_NE(files.streaming("clip.TS", 30000, 2000, 1000000), nullptr);
  EXPECT_EQ(files.streaming("clip.mp4", 30000, 2000, 1000000), nullptr);
  EXPECT_EQ(files.streaming("clip.txt", 30000, 2000, 1000000), nullptr);
  // write_pattern_file writes the media alone, with no index beside it, so this file exists and is
  // still refused for streaming.
  write_pattern_file(files.path("bare.ts"), 30000);
  file_vod_source bare(files.path("bare.ts"), nullptr);
  EXPECT_FALSE(bare.init_progressive(0, 1000000, false, -1));
  file_vod_source absent(files.path("absent.ts"), nullptr);
  EXPECT_FALSE(absent.init_progressive(0, 1000000, false, -1));

  // The lines follow the order of the calls, and the accepted clip.TS adds none. The bare file
  // logs twice, for its index and for the failed open, the absent file only for the open.
  const std::string bare_path = files.path("bare.ts").string();
  EXPECT_EQ(log.lines(),
            (std::vector<std::string>{
                "[I] file_vod_source::init_progressive - no ffmpeg, can't find duration. ",
                "[I] file_vod_source::init_progressive unknown file type .txt",
                "[W] ts_inxexer::load - no index " + bare_path + ".index",
                "[I] file_vod_source::init_progressive - failed to open file: " + bare_path,
                "[I] file_vod_source::init_progressive - failed to open file: " +
                    files.path("absent.ts").string(),
            }));
}

// Without an open file a re-read has nothing to give: no crash, no packet.
TEST_F(file_vod_source_setup, ReReadsWithoutAFileGiveNothing) {
  // No init call is made here, while the second source has had one that failed; both states must
  // give null.
  file_vod_source never(files.path("never.ts"), nullptr);
  EXPECT_EQ(never.give_late_data(0), nullptr);
  file_vod_source absent(files.path("absent.ts"), nullptr);
  ASSERT_FALSE(absent.init_download(1000000, -1));
  EXPECT_EQ(absent.give_late_data(0), nullptr);
}

TEST_F(file_vod_source_setup, StreamingSizeAndDurationLimits) {
  log_capture log(3);
  // The two limits differ in kind: 20000 bytes is itself accepted, but a duration of 1000 ms is
  // itself refused and 1001 is the first to pass.
  EXPECT_EQ(files.streaming("small.ts", 19999, 2000, 1000000), nullptr);
  EXPECT_NE(files.streaming("enough.ts", 20000, 2000, 1000000), nullptr);
  EXPECT_EQ(files.streaming("short.ts", 30000, 1000, 1000000), nullptr);
  EXPECT_NE(files.streaming("long.ts", 30000, 1001, 1000000), nullptr);
  EXPECT_EQ(log.lines(),
            (std::vector<std::string>{
                "[W] file_vod_source::init_progressive -" + files.path("small.ts").string() +
                    " filesize=19999 too small, probably not a valid video file.",
                "[W] file_vod_source::init_progressive - file duration can't be determined, or "
                "too short. file: " +
                    files.path("short.ts").string() + " duration=1000ms",
            }));
}

TEST_F(file_vod_source_setup, PacketRateLimits) {
  // The streaming rates fit bit_rate x 1.8 / (1316 x 8), truncated: 47919946 gives just under
  // 8193, so 8192, and one bit more gives 8193, over the limit. The download rates fit bit_rate /
  // (1420 x 8), rounded: 372250160 gives exactly 32768.5, which rounds up to 32769 and is refused.
  struct {
    const char* name;
    bool download;
    int bit_rate;
    uint32_t rate;  // 0: refused
  } const cases[] = {
      {"stream_8M.ts", false, 8000000, 1367},
      {"stream_top.ts", false, 47919946, 8192},
      {"stream_over.ts", false, 47919947, 0},
      {"stream_negative.ts", false, -100000000, 0},
      {"stream_slightly_negative.ts", false, -1000, 0},  // would round to 0 packets/s
      {"download_8M", true, 8000000, 704},
      {"download_top", true, 372250159, 32768},
      {"download_over", true, 372250160, 0},
      {"download_negative", true, -100000000, 0},
      {"download_slightly_negative", true, -1000, 0},
  };
  for (const auto& c : cases) {
    const auto source = c.download ? files.download(c.name, 30000, c.bit_rate)
                                   : files.streaming(c.name, 30000, 2000, c.bit_rate);
    if (c.rate == 0) {
      EXPECT_EQ(source, nullptr) << c.name;
      continue;
    }
    ASSERT_NE(source, nullptr) << c.name;
    EXPECT_EQ(source->max_packet_rate(), c.rate) << c.name;
    EXPECT_EQ(source->get_info()->packet_rate_code, c.rate) << c.name;
  }
  // Capturing starts only after the loop, so the refusals in the table leave nothing in the
  // compared lines.
  log_capture log(4);
  files.streaming("again_over.ts", 30000, 2000, 47919947);
  files.download("again_over", 30000, 372250160);
  EXPECT_EQ(log.lines(), (std::vector<std::string>{
                             "[E] file_vod_source::init_progressive - illegal max packet rate "
                             "8193; file size=30000 length=2",
                             "[E] file_vod_source::init_download - illegal max packet rate "
                             "32769; file size=30000",
                         }));
}

TEST_F(file_vod_source_setup, StreamingDescription) {
  const auto source = files.streaming("movie.ts", 40000, 1499, 0);
  ASSERT_NE(source, nullptr);
  const SourceInfo& info = *source->get_info();
  EXPECT_TRUE(source->has_info());
  EXPECT_EQ(info.stream_id, "movie.ts");
  EXPECT_EQ(info.file_size, 40000u);
  EXPECT_EQ(info.duration, 1u);
  EXPECT_EQ(info.source_type, 4);
  EXPECT_EQ(info.reserved, 0u);
  EXPECT_TRUE(source->ts_payload());
  EXPECT_TRUE(source->get_progresive());
  EXPECT_TRUE(source->indexed());
  EXPECT_EQ(source->GetHeaderSize(), 30);
  EXPECT_EQ(source->get_duration_ms(), 1499);
  // No rate asked for: the index's rate from time 0, 20000 bytes in 749 ms.
  EXPECT_EQ(source->max_bitrate(), static_cast<int>(8.0 * 20000 / 0.749 + 0.5));
  // Whole seconds are rounded to the nearest: 1499 ms above gave 1, and 1500 ms gives 2.
  EXPECT_EQ(files.streaming("half.ts", 40000, 1500, 0)->get_info()->duration, 2u);
}

TEST_F(file_vod_source_setup, DownloadNumbersAndRates) {
  // Each pair is a file size and the payload bytes expected in packet 1. With 1420 bytes to a
  // packet, a file of 1421 leaves one byte for it; the smaller files still give a packet there,
  // holding only the 14-byte header.
  for (const auto& c : {std::pair<int64_t, uint32_t>{1, 0}, {1420, 0}, {1421, 1}}) {
    const auto source = files.download("file" + std::to_string(c.first), c.first, 8000000);
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(source->get_info()->duration, 0xFFFFFFFFu);
    EXPECT_EQ(source->get_info()->file_size, static_cast<uint64_t>(c.first));
    EXPECT_EQ(source->GetHeaderSize(), 14);
    // Packet 1 exists only when the file is longer than one payload.
    EXPECT_EQ(source->give_late_data(1)->length, 14u + c.second);
    // No duration: no rate or interval to derive, and no division by zero either.
    EXPECT_EQ(source->get_avg_bitrate(), 0);
    EXPECT_EQ(source->get_interval(), 0u);
    // Zero asks for a derived rate, and with no duration to derive it from, the 8000000 given at
    // set-up stays in force.
    source->set_max_bitrate(0);
    EXPECT_EQ(source->max_bitrate(), 8000000);
    EXPECT_EQ(source->pace_bitrate(), 8000000);
  }
}

TEST_F(file_vod_source_setup, LongNamesGiveTheirFirst64Bytes) {
  const std::string name(70, 'n');
  write_pattern_file(files.path(name), 100);
  // The id is ready after construction; no init call is needed.
  file_vod_source source(files.path(name), nullptr);
  EXPECT_EQ(source.get_stream_id().to_string(), std::string(64, 'n'));
}

TEST_F(file_vod_source_setup, SeekCountStartsAfterTheGivenOne) {
  write_pattern_file(files.path("d"), 100);
  // Each pair is the count given and the one expected, which is (given + 1) modulo 4: 3 wraps to
  // 0, and -2 becomes -1, whose low two bits are 3.
  for (const auto& c : {std::pair<int, int>{-1, 0}, {-2, 3}, {2, 3}, {3, 0}}) {
    file_vod_source source(files.path("d"), nullptr);
    ASSERT_TRUE(source.init_download(1000000, c.first));
    EXPECT_EQ(source.seek_seq(), c.second) << c.first;
  }
}

}  // namespace
