/*
 * Exercises vorn_file on a real file: reading, seeking, positioned reads, refused opens, and what
 * becomes of its descriptors. The fixture writes a 100-byte file into a folder of its own for each
 * test and removes it afterwards. The descriptor tests look from outside, through descriptors_of,
 * which searches /proc/self/fd for entries leading to the file. The test that changes the
 * descriptor limit does its work in a child process and reports back over a channel.
 */
#include "core/vorn_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/select.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/child_process.h"

namespace {

namespace fs = std::filesystem;

// The descriptors of this process that lead to `path`.
std::vector<int> descriptors_of(const fs::path& path) {
  std::vector<int> found;
  // The links in /proc show resolved paths, so a temporary folder reached through a symbolic link
  // would not match without this.
  const fs::path target = fs::canonical(path);
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return found;
  while (dirent* entry = readdir(dir)) {
    char link[PATH_MAX];
    const std::string name = std::string("/proc/self/fd/") + entry->d_name;
    const ssize_t n = readlink(name.c_str(), link, sizeof link - 1);
    // readlink adds no terminating zero, hence the explicit length. It fails for the entries "."
    // and "..", which keeps them away from stoi, where they would throw.
    if (n > 0 && fs::path(std::string(link, n)) == target)
      found.push_back(std::stoi(entry->d_name));
  }
  closedir(dir);
  return found;
}

class vorn_file_test : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name keep tests that run at the same time out of each other's folders.
    dir = fs::temp_directory_path() /
          ("vorn_file_test." + std::to_string(getpid()) + "." +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir);
    path = dir / "video.ts";
    std::ofstream out(path, std::ios::binary);
    // The byte at offset i has the value i, so what is read also tells where it was read.
    for (int i = 0; i < 100; ++i) out.put(static_cast<char>(i));
  }
  void TearDown() override { fs::remove_all(dir); }

  std::vector<uint8_t> read(vorn_file& file, unsigned long n) {
    std::vector<uint8_t> bytes(n);
    const int got = file.read(bytes.data(), n);
    // A failed read and the end of the file both give an empty vector; tests that must tell them
    // apart call file.read themselves.
    bytes.resize(got > 0 ? got : 0);
    return bytes;
  }

  fs::path dir;
  fs::path path;
};

TEST_F(vorn_file_test, ReadsSeeksAndTells) {
  vorn_file file;
  EXPECT_TRUE(file.path().empty());
  ASSERT_TRUE(file.open(path.string(), vorn_file::read_only));
  EXPECT_EQ(file.path(), path.string());
  EXPECT_EQ(read(file, 3), (std::vector<uint8_t>{0, 1, 2}));
  EXPECT_EQ(file.tell(), 3);

  EXPECT_TRUE(file.seek(-10, vorn_file::from_end));
  EXPECT_EQ(file.tell(), 90);
  // From 90 on to 92, which leaves 8 of the 100 bytes asked for next.
  EXPECT_TRUE(file.seek(2, vorn_file::from_current));
  EXPECT_EQ(read(file, 100), (std::vector<uint8_t>{92, 93, 94, 95, 96, 97, 98, 99}));
  uint8_t byte;
  EXPECT_EQ(file.read(&byte, 1), 0);  // at the end

  EXPECT_TRUE(file.seek(50, vorn_file::from_begin));
  EXPECT_EQ(read(file, 1), std::vector<uint8_t>{50});
  EXPECT_FALSE(file.seek(-1, vorn_file::from_begin));  // before the start
  // The refused seek leaves the position at 51, behind the byte read at 50.
  EXPECT_EQ(file.tell(), 51);
  EXPECT_FALSE(file.seek(0, static_cast<vorn_file::vorn_file_pos>(3)));
  EXPECT_EQ(file.tell(), 51);
}

// Video files pass 4 GiB; offsets must not be cut to 32 bits on the target.
TEST_F(vorn_file_test, OffsetsAreSixtyFourBits) {
  vorn_file file;
  ASSERT_TRUE(file.open(path.string(), vorn_file::read_only));
  // 5 GiB, far behind the 100 bytes: seeking past the end is allowed and does not enlarge the
  // file.
  const int64_t far = int64_t{5} << 30;
  EXPECT_TRUE(file.seek(far, vorn_file::from_begin));
  EXPECT_EQ(file.tell(), far);
  EXPECT_TRUE(file.seek(-far + 7, vorn_file::from_current));
  EXPECT_EQ(file.tell(), 7);
}

// Re-reads go by position and leave the sequential reading where it was, also past 4 GiB
// (a sparse file) where a 32-bit long would wrap.
TEST_F(vorn_file_test, ReadsAtPositionsWithoutMovingTheFile) {
  const int64_t far = (int64_t{4} << 30) + 1000;
  {
    // Opening with both in and out keeps the first 100 bytes; out alone would truncate them.
    std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
    // The gap between byte 100 and this position becomes a hole, which reads as zeros.
    out.seekp(far);
    out.write("\xA1\xB2\xC3\xD4", 4);
    ASSERT_TRUE(out.flush());
  }
  ASSERT_EQ(fs::file_size(path), static_cast<uintmax_t>(far + 4));
  vorn_file file;
  ASSERT_TRUE(file.open(path.string(), vorn_file::read_only));
  // A position that no row uses, checked again after the loop to show that read_at did not move
  // it.
  ASSERT_TRUE(file.seek(10, vorn_file::from_begin));

  struct read_case {
    const char* name;
    int64_t position;
    unsigned long size;
    std::vector<uint8_t> bytes;
  };
  const read_case cases[] = {
      {"inside", 40, 3, {40, 41, 42}},
      {"past 4 GiB", far, 4, {0xA1, 0xB2, 0xC3, 0xD4}},
      {"hole before it", far - 2, 3, {0, 0, 0xA1}},
      {"cut at the end", far + 2, 10, {0xC3, 0xD4}},
      {"at the end", far + 4, 10, {}},
      {"past the end", far + 100, 10, {}},
  };
  for (const read_case& c : cases) {
    // The filler differs from the hole's zeros, so a byte that is counted as read but was not
    // written shows up.
    std::vector<uint8_t> bytes(c.size, 0xEE);
    const long got = file.read_at(bytes.data(), c.size, c.position);
    ASSERT_GE(got, 0) << c.name;
    bytes.resize(static_cast<std::size_t>(got));
    EXPECT_EQ(bytes, c.bytes) << c.name;
  }
  EXPECT_EQ(file.tell(), 10);
  EXPECT_EQ(read(file, 2), (std::vector<uint8_t>{10, 11}));

  uint8_t byte;
  EXPECT_EQ(file.read_at(&byte, 1, -1), -1);
  EXPECT_EQ(errno, EINVAL);
  file.close();
  EXPECT_EQ(file.read_at(&byte, 1, 0), -1);
}

TEST_F(vorn_file_test, RefusedOpensLeaveNoFile) {
  vorn_file file;
  EXPECT_FALSE(file.open((dir / "missing.ts").string(), vorn_file::read_only));
  EXPECT_FALSE(file.open(path.string(), static_cast<vorn_file::vorn_file_type>(2)));
  EXPECT_FALSE(file.is_open());
  EXPECT_TRUE(file.path().empty());
  // Without a file even a read of nothing is an error, not a count of 0.
  EXPECT_EQ(file.read(nullptr, 0), -1);
  EXPECT_EQ(file.tell(), -1);

  ASSERT_TRUE(file.open(path.string(), vorn_file::read_only));
  // A failed open on an object that already has a file leaves it with that file.
  EXPECT_FALSE(file.open((dir / "missing.ts").string(), vorn_file::read_only));
  EXPECT_EQ(file.path(), path.string());
}

TEST_F(vorn_file_test, WriteOnlyNeitherCreatesNorTruncates) {
  vorn_file file;
  EXPECT_FALSE(file.open((dir / "new.ts").string(), vorn_file::write_only));
  EXPECT_FALSE(fs::exists(dir / "new.ts"));
  ASSERT_TRUE(file.open(path.string(), vorn_file::write_only));
  // Still 100 bytes: opening for writing did not cut the file.
  EXPECT_EQ(fs::file_size(path), 100u);
}

TEST_F(vorn_file_test, DescriptorsAreClosedOnExec) {
  vorn_file file;
  ASSERT_TRUE(file.open(path.string(), vorn_file::read_only));
  const std::vector<int> fds = descriptors_of(path);
  ASSERT_EQ(fds.size(), 1u);
  EXPECT_NE(fcntl(fds[0], F_GETFD) & FD_CLOEXEC, 0);
}

TEST_F(vorn_file_test, ReopeningLetsTheOldDescriptorGo) {
  vorn_file file;
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(file.open(path.string(), vorn_file::read_only));
  // Each open must release the descriptor of the one before; a leak would leave up to 20 here.
  EXPECT_EQ(descriptors_of(path).size(), 1u);
  file.close();
  EXPECT_TRUE(descriptors_of(path).empty());
}

// The web server's select() cannot wait on a descriptor numbered FD_SETSIZE or above: open
// files leave it the low numbers where the limit on descriptors allows, and open all the
// same where it does not. Each case in a child, under a limit of its own.
TEST_F(vorn_file_test, FilesTakeDescriptorsAboveWhatSelectWaitsOn) {
  const struct {
    const char* name;
    // Descriptor numbers stay below the limit, so a limit of FD_SETSIZE makes FD_SETSIZE - 1 the
    // highest possible one.
    rlim_t limit;
    bool above;
  } cases[] = {
      {"room above", 2 * FD_SETSIZE, true},
      {"no room above", FD_SETSIZE, false},
  };
  for (const auto& c : cases) {
    // The child's exit codes: 0 for a finished report, 1 when the open or the report fails, 2 when
    // the limit cannot be read or set, and 3 when the hard limit is too low, which skips the test.
    const child_result result = run_in_child([&](int channel) {
      rlimit limit{};
      if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 2;
      if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < c.limit) return 3;
      // Only the soft limit changes, and only in the child, so the test process keeps its own.
      limit.rlim_cur = c.limit;
      if (setrlimit(RLIMIT_NOFILE, &limit) != 0) return 2;
      vorn_file file;
      if (!file.open(path.string(), vorn_file::read_only)) return 1;
      const std::vector<int> fds = descriptors_of(path);
      std::vector<uint8_t> byte(1);
      const bool read = file.read(byte.data(), 1) == 1 && byte[0] == 0;
      // Three words for the parent to parse, such as "1 1024 read": how many descriptors lead to
      // the file, the first of them, and whether the first byte came back as 0.
      const std::string seen = std::to_string(fds.size()) + " " +
                               std::to_string(fds.empty() ? -1 : fds[0]) + " " +
                               (read ? "read" : "unread");
      return write(channel, seen.data(), seen.size()) == ssize_t(seen.size()) ? 0 : 1;
    });
    if (exited_with(result, 3)) GTEST_SKIP() << "the descriptor limit is too low here";
    ASSERT_TRUE(exited_with(result, 0)) << c.name;
    int count = 0, fd = -1;
    // Room for the 7 characters that %7s admits and the terminating zero.
    char read[8] = {};
    ASSERT_EQ(std::sscanf(result.output.c_str(), "%d %d %7s", &count, &fd, read), 3) << c.name;
    EXPECT_EQ(count, 1) << c.name;  // the low descriptor was let go
    EXPECT_EQ(fd >= FD_SETSIZE, c.above) << c.name << ": descriptor " << fd;
    EXPECT_STREQ(read, "read") << c.name;
  }
}

// A second close must not close a descriptor that has since been given to someone else.
TEST_F(vorn_file_test, SecondCloseAndDestructionCloseNothingElse) {
  vorn_file file;
  ASSERT_TRUE(file.open(path.string(), vorn_file::read_only));
  EXPECT_TRUE(file.close());
  const int other = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);  // likely the same number
  ASSERT_GE(other, 0);
  // Closing with no file open counts as success.
  EXPECT_TRUE(file.close());
  { vorn_file never_opened; }
  // F_GETFD fails on a closed descriptor, so this shows that the other one survived both the
  // second close and the destruction of an object that never had a file.
  EXPECT_NE(fcntl(other, F_GETFD), -1);
  ::close(other);
}

}  // namespace
