/*
 * Writes small index files beside a pattern media file, loads them through ts_index and checks
 * what is accepted, what is logged and how times and positions are answered. The fixture gives
 * each test its own folder, media file and empty index, so a test only has to write index bytes
 * and call process_file with the media path. A table of edited files covers the loader; the later
 * tests ask a few known entries whose answers can be worked out by hand. Some lookups change what
 * the index answers next, so the order of checks within a test matters.
 */
#include "vod/ts_index.h"

#include <fcntl.h>
#include <unistd.h>

#include <functional>

#include <gtest/gtest.h>

#include "media_fixture.h"
#include "support/log_capture.h"
#include "support/temp_folder.h"

namespace {


// The loader compares the size stated in the index with the media file's real size, so both are
// made from this value unless a test brings its own.
constexpr uint64_t media_size = 100000;

class ts_index_test : public ::testing::Test {
 protected:
  ts_index_test() { write_pattern_file(media(), media_size); }

  std::filesystem::path media() const { return folder.file("movie.ts"); }
  std::string index_path() const { return media().string() + ".index"; }

  // Replaces the index beside the media file and loads it; process_file gets the media path and
  // finds the index by its added extension.
  bool load(const index_writer& writer) {
    writer.write(index_path());
    return index.process_file(media().string());
  }

  temp_folder folder;
  ts_index index;
};

// Two key frames over the media file, for corrupting.
index_writer two_entries() { return index_writer(media_size).key(0, 0).key(50000, 2000); }

struct corruption {
  const char* name;
  // Called inside the running test, so the file image is built only when its case runs.
  std::function<std::vector<uint8_t>()> bytes;
  const char* line;  // the one warning expected; empty: no line at all
  bool loads;
};

// Works on its own copy and returns it; at() throws when the position is past the end, so an edit
// can't silently miss the file.
std::vector<uint8_t> with(std::vector<uint8_t> bytes, std::size_t at, uint8_t value) {
  bytes.at(at) = value;
  return bytes;
}

// Cases sit on both sides of each limit: equal times load but falling ones do not, while equal
// offsets are already refused. The edits at version_at + 3 and size_at + 4 leave the low bytes
// correct, so a loader that compared only those would wrongly accept them; the second one adds
// 2^32 to the stated size. Files with fewer than two entries are refused without a warning.
const corruption corruptions[] = {
    {"two entries load", [] { return two_entries().bytes(); }, "", true},
    {"version 0 loads", [] { return with(two_entries().bytes(), index_writer::version_at, 0); },
     "", true},
    {"trailing bytes ignored", [] { return two_entries().trailing(11).bytes(); }, "", true},
    {"same time accepted", [] { return index_writer(media_size).key(0, 5).frame(10, 5).bytes(); },
     "", true},
    {"no entries", [] { return index_writer(media_size).bytes(); }, "", false},
    {"one entry", [] { return index_writer(media_size).key(0, 0).bytes(); }, "", false},
    {"19 bytes", [] { return std::vector<uint8_t>(19, 0); },
     "[W] ts_inxexer::load - invalid index size", false},
    {"start mark", [] { return with(two_entries().bytes(), 3, 0xEF); },
     "[W] ts_inxexer::load - invalid index start", false},
    {"end mark repeats the start",
     [] {
       auto bytes = two_entries().bytes();
       const uint8_t start[4] = {0xD0, 0xC0, 0xFF, 0xEE};
       // Overwrites the last four bytes, so a loader that took the start mark at both ends would
       // be caught.
       std::copy(start, start + 4, bytes.end() - 4);
       return bytes;
     },
     "[W] ts_inxexer::load - invalid index end", false},
    {"version 2", [] { return with(two_entries().bytes(), index_writer::version_at, 2); },
     "[W] ts_inxexer::load - invalid index file version", false},
    {"version in the high byte",
     [] { return with(two_entries().bytes(), index_writer::version_at + 3, 1); },
     "[W] ts_inxexer::load - invalid index file version", false},
    {"size one byte more",
     [] { return index_writer(media_size + 1).key(0, 0).key(9, 1).bytes(); },
     "[W] ts_inxexer::load - size mismatch", false},
    {"size in the high word",
     [] { return with(two_entries().bytes(), index_writer::size_at + 4, 1); },
     "[W] ts_inxexer::load - size mismatch", false},
    {"same offset", [] { return index_writer(media_size).key(0, 0).frame(0, 1).bytes(); },
     "[W] ts_inxexer::load - invalid offset in index", false},
    {"falling offset",
     [] { return index_writer(media_size).key(10, 0).frame(20, 1).frame(15, 2).bytes(); },
     "[W] ts_inxexer::load - invalid offset in index", false},
    {"offset at the media size",
     [] { return index_writer(media_size).key(0, 0).frame(media_size, 1).bytes(); },
     "[W] ts_inxexer::load - invalid offset in index", false},
    {"falling time", [] { return index_writer(media_size).key(0, 7).frame(10, 6).bytes(); },
     "[W] ts_inxexer::load - invalid time in index", false},
};

class ts_index_corruption : public ts_index_test,
                            public ::testing::WithParamInterface<corruption> {};

TEST_P(ts_index_corruption, LoadsOrLogsItsOneLine) {
  write_bytes(index_path(), GetParam().bytes());
  log_capture log;
  EXPECT_EQ(index.process_file(media().string()), GetParam().loads);
  EXPECT_EQ(index.loaded(), GetParam().loads);
  std::vector<std::string> expected;
  // An empty line leaves the expected list empty, so a silent case fails if anything at all is
  // logged.
  if (*GetParam().line) expected.push_back(GetParam().line);
  EXPECT_EQ(log.lines(), expected);
}

INSTANTIATE_TEST_SUITE_P(table, ts_index_corruption, ::testing::ValuesIn(corruptions),
                         [](const ::testing::TestParamInfo<corruption>& info) {
                           std::string name = info.param.name;
                           // Test names may hold only letters, digits and underscores, so "19
                           // bytes" becomes "19_bytes". Names in the table must still differ after
                           // this.
                           for (char& c : name) {
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return name;
                         });

// The three calls fail at successive steps: no media file, then media without an index, then a
// directory where the index should be. The directory must therefore be created after the second
// call.
TEST_F(ts_index_test, MissingFilesAreNamedInTheirLines) {
  log_capture log;
  EXPECT_FALSE(index.process_file(folder.file("absent.ts").string()));
  EXPECT_FALSE(index.process_file(media().string()));
  std::filesystem::create_directory(index_path());
  EXPECT_FALSE(index.process_file(media().string()));
  EXPECT_EQ(
      log.lines(),
      (std::vector<std::string>{
          "[W] tsindexer::process_file - failed to open " + folder.file("absent.ts").string(),
          "[W] ts_inxexer::load - no index " + index_path(),
          "[W] ts_inxexer::load - index file " + index_path() + " is not a regular file",
      }));
}

// Sizes checked before anything is read or allocated: sparse files cost no disk.
TEST_F(ts_index_test, OversizedIndexesAreRefusedBeforeAllocation) {
  // An index takes 20 bytes plus 12 for each entry, so the second size holds one entry more than
  // max_entries. The first is one byte over 1 GiB.
  for (const int64_t size :
       {int64_t(0x40000001), int64_t(20 + 12 * (ts_index::max_entries + 1))}) {
    const int fd = ::open(index_path().c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, size), 0);
    ::close(fd);
    log_capture log;
    EXPECT_FALSE(index.process_file(media().string())) << size;
    EXPECT_EQ(log.lines(), std::vector<std::string>{"[W] ts_inxexer::load - invalid index size"});
  }
}

TEST_F(ts_index_test, ManyEntriesLoadAcrossReadBlocks) {
  index_writer writer(media_size);
  // Entry i has offset 4i and time i, with a key frame every 100 entries; the last offset, 79996,
  // stays below the media size. Position 49382 lies between entries 12345 and 12346, so it gets
  // time 12345, and the next key frame after that is 12400.
  for (uint32_t i = 0; i < 20000; ++i) writer.add(i * 4, i, i % 100 == 0);
  ASSERT_TRUE(load(writer));
  EXPECT_EQ(index.duration(), 19999);
  EXPECT_EQ(index.time_by_position(4 * 12345 + 2), 12345);
  long long found = 0;
  EXPECT_EQ(index.key_position_by_time(12345, found, file_index::forward), 4 * 12400);
  EXPECT_EQ(found, 12400);
}

// Speeds are bits per second along the steepest line from one key frame to a later one. From 0,
// the key at 2000 ms needs 1000 bytes per ms, or 8000000, more than the keys at 1000 or 3000 ms.
// From 2000, 250000 bytes in 1000 ms give 2000000. The last frame would need over 5000000 but is
// no key frame, so it does not count.
TEST_F(ts_index_test, SpeedsFollowTheUpperHull) {
  const uint64_t size = 3000000;
  write_pattern_file(media(), size);
  ASSERT_TRUE(load(index_writer(size)
                       .key(0, 0)
                       .key(500000, 1000)
                       .key(2000000, 2000)
                       .key(2250000, 3000)
                       .frame(2999999, 3500)));
  EXPECT_EQ(index.speeds(), (std::map<uint32_t, int>{{0, 8000000}, {2000, 2000000}}));
  EXPECT_EQ(index.get_speed(0), 8000000);
  EXPECT_EQ(index.get_speed(2500), 2000000);

  // A key-frame lookup rebuilds the table from the key frame it found.
  long long found = 0;
  EXPECT_EQ(index.key_position_by_time(900, found, file_index::forward), 500000);
  EXPECT_EQ(found, 1000);
  // From the key at 1000 ms, 1500000 bytes in 1000 ms give 12000000; the part from 2000 ms stays
  // as it was.
  EXPECT_EQ(index.speeds(), (std::map<uint32_t, int>{{1000, 12000000}, {2000, 2000000}}));
}

// At 2999 ms only nearest picks the earlier key frame; the table expects backward, like forward,
// to give the later one.
TEST_F(ts_index_test, KeyFrameLookupsPickByDirection) {
  ASSERT_TRUE(load(index_writer(media_size).key(0, 0).key(10000, 2000).key(20000, 4000)));
  struct {
    long long time;
    file_index::seek_direction direction;
    long long position;
    long long found;
  } const cases[] = {
      {2999, file_index::nearest, 10000, 2000},  // 999 ms back against 1001 ahead
      {3000, file_index::nearest, 20000, 4000},  // a tie keeps the later one
      {3000, file_index::forward, 20000, 4000}, {2999, file_index::backward, 20000, 4000},
      {5000, file_index::nearest, 20000, 4000},  // past the last key frame
      {0, file_index::nearest, 0, 0},
  };
  for (const auto& c : cases) {
    // No case expects -5, so a lookup that leaves the found time unset is noticed.
    long long found = -5;
    EXPECT_EQ(index.key_position_by_time(c.time, found, c.direction), c.position) << c.time;
    EXPECT_EQ(found, c.found) << c.time;
  }
  // Times outside 32 bits are answered from the proportion: 2^32 ms of a 4000 ms stream.
  long long found = 0;
  // This is 107374182400, far past the media size: the answer is not clamped. A time cut to 32
  // bits would become 0 and find the first key frame instead.
  EXPECT_EQ(index.key_position_by_time(1LL << 32, found, file_index::nearest),
            static_cast<long long>(4294967296.0 / 4000 * media_size + 0.5));
  EXPECT_EQ(found, 1LL << 32);
}

TEST_F(ts_index_test, DuplicateKeyTimesKeepTheLastOffset) {
  ASSERT_TRUE(
      load(index_writer(media_size).key(0, 0).key(100, 1000).key(200, 1000).key(900, 3000)));
  long long found = 0;
  EXPECT_EQ(index.key_position_by_time(1000, found, file_index::forward), 200);
}

// Rates come from the whole file over its duration: 100000 bytes in 10000 ms are 80000 bits per
// second, and the key frame distance is taken as five seconds' worth, 50000 bytes. The frame at
// offset 100 does not affect them.
TEST_F(ts_index_test, WithoutKeyFramesEverythingIsProportional) {
  ASSERT_TRUE(load(index_writer(media_size).frame(0, 0).frame(100, 10000)));
  EXPECT_EQ(index.get_speed(0), static_cast<int>(media_size * 8000 / 10000));
  EXPECT_EQ(index.avg_bytes_between_keyframes(), static_cast<int>(media_size * 5000 / 10000));
  long long found = 0;
  EXPECT_EQ(index.key_position_by_time(2500, found, file_index::nearest), 25000);
  EXPECT_EQ(found, 2500);
}

// A position gets the time of the last entry at or before it, except that the first entry's own
// offset still gives 0, not 40.
TEST_F(ts_index_test, TimesByPosition) {
  ASSERT_TRUE(load(index_writer(media_size).key(100, 40).frame(200, 80).frame(300, 120)));
  EXPECT_EQ(index.time_by_position(-1), -1);
  EXPECT_EQ(index.time_by_position(0), 0);
  EXPECT_EQ(index.time_by_position(100), 0);
  EXPECT_EQ(index.time_by_position(199), 40);
  EXPECT_EQ(index.time_by_position(200), 80);
  EXPECT_EQ(index.time_by_position(300), 120);
  EXPECT_EQ(index.time_by_position(99999), 120);

  // Rising positions walk the entries; a lower one falls back to the search.
  EXPECT_EQ(index.time_by_position(150), 40);
  EXPECT_EQ(index.sequential_time_by_position(150), 40);
  EXPECT_EQ(index.sequential_time_by_position(250), 80);
  EXPECT_EQ(index.sequential_time_by_position(310), 120);
  EXPECT_EQ(index.sequential_time_by_position(120), 40);
}

TEST_F(ts_index_test, FramePositionsByTime) {
  ASSERT_TRUE(load(index_writer(media_size).key(100, 40).frame(200, 80).frame(300, 120)));
  // A value no entry has, to show when the lookup leaves it alone: at or before the first entry,
  // and past the last.
  long long found = -7;
  EXPECT_EQ(index.frame_position_by_time(40, found, file_index::backward), 0);
  EXPECT_EQ(found, -7);  // untouched at or before the first entry
  EXPECT_EQ(index.frame_position_by_time(500, found, file_index::backward), 300);
  EXPECT_EQ(found, -7);
  EXPECT_EQ(index.frame_position_by_time(80, found, file_index::backward), 200);
  EXPECT_EQ(found, 80);
  EXPECT_EQ(index.frame_position_by_time(119, found, file_index::backward), 200);
  EXPECT_EQ(found, 80);
}

// With nothing loaded the duration is zero, which the proportional answers would divide by; each
// lookup must return 0 instead.
TEST(ts_index_unloaded, AnswersWithoutDividingByZero) {
  ts_index index;
  long long found = 0;
  EXPECT_EQ(index.key_position_by_time(1000, found, file_index::nearest), 0);
  EXPECT_EQ(index.frame_position_by_time(1000, found, file_index::backward), 0);
  EXPECT_EQ(index.time_by_position(1000), 0);
  EXPECT_EQ(index.sequential_time_by_position(1000), 0);
  EXPECT_EQ(index.avg_bytes_between_keyframes(), 0);
  EXPECT_EQ(index.get_speed(0), 0);
}

}  // namespace
