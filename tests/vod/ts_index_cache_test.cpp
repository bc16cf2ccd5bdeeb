#include "vod/ts_index_cache.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "media_fixture.h"
#include "support/log_capture.h"
#include "support/temp_folder.h"
#include "vod/file_vod_source.h"
#include "vod/ts_index.h"

namespace {

constexpr int64_t media_size = 100000;

// A media file with an index whose last frame, and so the duration, is `duration_ms`.
void write_index(const std::filesystem::path& media, uint32_t duration_ms,
                 int64_t size = media_size) {
  index_writer(static_cast<uint64_t>(size))
      .key(0, 0)
      .key(static_cast<uint64_t>(size / 2), duration_ms / 2)
      .frame(static_cast<uint64_t>(size - 1), duration_ms)
      .write(media.string() + ".index");
}

// Sets a file's modification time to `seconds` after the epoch.
void set_modified(const std::filesystem::path& file, time_t seconds) {
  const timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

ino_t inode_of(const std::filesystem::path& file) {
  struct stat info;
  return ::stat(file.c_str(), &info) == 0 ? info.st_ino : 0;
}

class ts_index_cache_test : public ::testing::Test {
 protected:
  ts_index_cache_test() {
    write_pattern_file(media(), media_size);
    write_index(media(), 10000);
  }

  std::filesystem::path media() const { return folder.file("movie.ts"); }
  std::filesystem::path index_file() const { return media().string() + ".index"; }

  temp_folder folder;
  ts_index_cache cache;
};

TEST_F(ts_index_cache_test, SourcesOfOneFileShareOneTable) {
  file_vod_source first(media(), nullptr);
  file_vod_source second(media(), nullptr);
  ASSERT_TRUE(first.init_progressive(0, 0, false, -1, &cache));
  ASSERT_TRUE(second.init_progressive(0, 0, false, -1, &cache));
  EXPECT_EQ(first.get_duration_ms(), 10000);
  EXPECT_EQ(second.get_duration_ms(), 10000);

  const auto table = cache.acquire(media().string());
  ASSERT_TRUE(table);
  EXPECT_EQ(table.use_count(), 3);  // both sessions and this one
  EXPECT_EQ(cache.size(), 1u);
}

// Each way of replacing the index is a new version: the next request loads it afresh, and
// the sessions of the old one keep theirs.
TEST_F(ts_index_cache_test, AReplacedFileGetsAFreshTable) {
  struct replacement {
    const char* name;
    std::function<void(const std::filesystem::path& media)> replace;
    bool same_inode;
  } const cases[] = {
      {"renamed over it",
       [](const std::filesystem::path& media) {
         const auto next = media.parent_path() / "next.ts";
         write_index(next, 20000);
         std::filesystem::rename(next.string() + ".index", media.string() + ".index");
       },
       false},
      {"written over in place, longer",
       [](const std::filesystem::path& media) {
         index_writer(media_size)
             .key(0, 0)
             .key(media_size / 2, 10000)
             .frame(media_size - 2, 15000)
             .frame(media_size - 1, 20000)
             .write(media.string() + ".index");
       },
       true},
      {"written over in place, same size, a new time",
       [](const std::filesystem::path& media) {
         write_index(media, 20000);
         set_modified(media.string() + ".index", 2000000000);
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_index(media(), 10000);
    set_modified(index_file(), 1000000000);
    const auto old = cache.acquire(media().string());
    ASSERT_TRUE(old);
    ASSERT_EQ(old, cache.acquire(media().string()));
    const ino_t inode = inode_of(index_file());

    c.replace(media());
    EXPECT_EQ(inode_of(index_file()) == inode, c.same_inode);
    const auto fresh = cache.acquire(media().string());
    ASSERT_TRUE(fresh);
    EXPECT_NE(fresh, old);
    EXPECT_EQ(fresh->duration(), 20000);
    EXPECT_EQ(old->duration(), 10000);
    EXPECT_EQ(fresh, cache.acquire(media().string()));
  }
}

// The index states the media file's size: a media file of another size no longer matches
// the index that matched the old one, kept or not.
TEST_F(ts_index_cache_test, AMediaFileOfAnotherSizeIsNotServedTheOldTable) {
  const auto old = cache.acquire(media().string());
  ASSERT_TRUE(old);
  write_pattern_file(media(), media_size + 1);
  log_capture log;
  EXPECT_FALSE(cache.acquire(media().string()));
  EXPECT_EQ(log.lines(), std::vector<std::string>{"[W] ts_inxexer::load - size mismatch"});
}

TEST_F(ts_index_cache_test, TablesNoSessionHoldsAreDropped) {
  for (int i = 0; i < 20; ++i) {
    const auto other = folder.file("other" + std::to_string(i) + ".ts");
    write_pattern_file(other, media_size);
    write_index(other, 5000);
    ASSERT_TRUE(cache.acquire(other.string()));  // released at once
  }
  EXPECT_EQ(cache.size(), 1u);  // the last one, until the next is added

  const auto held = cache.acquire(media().string());
  EXPECT_EQ(cache.size(), 1u);
  const auto again = cache.acquire(folder.file("other0.ts").string());
  EXPECT_EQ(cache.size(), 2u);
}

TEST_F(ts_index_cache_test, AFailedLoadIsTriedAgain) {
  std::filesystem::remove(index_file());
  log_capture log;
  file_vod_source refused(media(), nullptr);
  EXPECT_FALSE(refused.init_progressive(0, 0, false, -1, &cache));
  EXPECT_EQ(log.lines(), (std::vector<std::string>{
                             "[W] ts_inxexer::load - no index " + index_file().string(),
                             "[I] file_vod_source::init_progressive - failed to open file: " +
                                 media().string(),
                         }));
  write_bytes(index_file(), {0xD0, 0xC0, 0xFF, 0xEE});
  EXPECT_FALSE(cache.acquire(media().string()));
  EXPECT_EQ(cache.size(), 0u);

  write_index(media(), 10000);
  file_vod_source accepted(media(), nullptr);
  EXPECT_TRUE(accepted.init_progressive(0, 0, false, -1, &cache));
  EXPECT_EQ(cache.size(), 1u);
}

// What one session asks of its view of the table, all in one figure, so that views on
// several threads can be compared with one made alone.
int64_t ask(ts_index& view, int64_t duration) {
  int64_t sum = 0;
  for (int64_t t = -1; t <= duration + 1; t += duration / 7) {
    long long found = 0;
    sum += view.key_position_by_time(t, found, file_index::nearest) + found;
    sum += view.frame_position_by_time(t, found, file_index::backward) + found;
    sum += view.get_speed(t);
  }
  for (int64_t p = 0; p < media_size; p += media_size / 9) {
    sum += view.time_by_position(p) + view.sequential_time_by_position(p + 1);
  }
  return sum + view.avg_bytes_between_keyframes();
}

// Request threads take and let go of the tables of a few files, one of which is replaced
// again and again, while pump threads ask one shared table through views of their own.
TEST(ts_index_cache_stress, TablesAreTakenAndAskedFromManyThreads) {
  temp_folder folder;
  std::vector<std::filesystem::path> files;
  for (int i = 0; i < 3; ++i) {
    files.push_back(folder.file("f" + std::to_string(i) + ".ts"));
    write_timed_file(files.back(), media_size, 4000, 0, 1000, 5);
  }
  ts_index_cache cache;
  const auto shared = cache.acquire(files[1].string());
  ASSERT_TRUE(shared);
  int64_t expected = 0;
  {
    ts_index alone(shared);
    expected = ask(alone, shared->duration());
  }

  std::atomic<int> bad{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 300; ++i) {
        const auto table = cache.acquire(files[(t + i) % files.size()].string());
        if (!table || !table->loaded()) ++bad;
      }
    });
  }
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        ts_index view(shared);
        if (ask(view, shared->duration()) != expected) ++bad;
      }
    });
  }
  threads.emplace_back([&] {
    for (int i = 0; i < 50; ++i) {
      const auto next = folder.file("next.ts");
      write_timed_file(next, media_size, 4000 + i, 0, 1000, 5);
      std::filesystem::rename(next.string() + ".index", files[0].string() + ".index");
    }
  });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(bad.load(), 0);
  // Adding one more drops every entry but the shared table's.
  const auto last = folder.file("last.ts");
  write_timed_file(last, media_size, 4000, 0, 1000, 5);
  ASSERT_TRUE(cache.acquire(last.string()));
  EXPECT_EQ(cache.size(), 2u);
}

}  // namespace
