/*
 * Checks a buffered file reader against a file whose byte at every position can be computed.
 * SetUp() writes that file and opens it; the first test then walks tables of seeks and reads,
 * tracking the expected position itself, and the second reads through a file opened for writing
 * only.
 */
#include "vod/file_read_ahead.h"

#include <cerrno>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/vorn_file.h"
#include "support/temp_folder.h"

namespace {

constexpr std::size_t kFileSize = 10000;
constexpr std::size_t kCapacity = 1024;

// The quotient stops the pattern repeating every 256 bytes: positions 0 and 1024 give 0 and 4, so
// data wrong by one whole buffer is noticed.
uint8_t byte_at(int64_t position) { return static_cast<uint8_t>((position * 31 + position / 251) & 0xFF); }

class FileReadAhead : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ofstream out(folder.file("data.bin"), std::ios::binary);
    for (std::size_t i = 0; i < kFileSize; ++i) out.put(static_cast<char>(byte_at(int64_t(i))));
    // Flushes the stream, so that the whole file is on disk before it is opened for reading.
    out.close();
    ASSERT_TRUE(file.open(folder.file("data.bin").string(), vorn_file::read_only));
  }
  // Declared before file, so it is destroyed after it.
  temp_folder folder;
  vorn_file file;
};

// Steps of reads and seeks, each checked against the file's bytes and the reader's position.
TEST_F(FileReadAhead, ReadsAndSeeksGiveTheFilesBytesInOrder) {
  struct step {
    int64_t seek;       // -1: no seek
    std::size_t read;   // bytes asked for
    long expected;      // bytes given
  };
  struct named_case {
    const char* name;
    std::vector<step> steps;
  };
  // Expected counts follow from kFileSize: after a seek to 9000 and a read of 700, position 9700
  // leaves 300 of the next 700 asked for, then 0.
  const named_case cases[] = {
      {"small reads across buffer refills", {{-1, 300, 300}, {-1, 1000, 1000}, {-1, 724, 724}, {-1, 1, 1}}},
      {"a read larger than the buffer", {{-1, 10, 10}, {-1, 3000, 3000}, {-1, 20, 20}}},
      {"to the end and past it", {{9000, 700, 700}, {-1, 700, 300}, {-1, 10, 0}}},
      {"seek back inside what is buffered", {{-1, 100, 100}, {50, 100, 100}, {-1, 5, 5}}},
      {"seek forward past the buffer", {{-1, 100, 100}, {5000, 1316, 1316}, {-1, 1316, 1316}}},
      {"seek to the very end", {{10000, 10, 0}, {0, 10, 10}}},
      {"nothing asked", {{-1, 0, 0}, {-1, 7, 7}}},
  };
  for (const named_case& c : cases) {
    SCOPED_TRACE(c.name);
    file_read_ahead reader(kCapacity);
    // The file stays open from case to case while the reader is new, so each case starts by going
    // back to 0.
    ASSERT_TRUE(reader.seek(file, 0));
    int64_t position = 0;
    for (const step& s : c.steps) {
      // Zero is a real seek; only a negative value skips it.
      if (s.seek >= 0) {
        ASSERT_TRUE(reader.seek(file, s.seek));
        position = s.seek;
      }
      // Sized exactly, so that a write past what was given shows under ASan.
      std::vector<uint8_t> out(s.read);
      const long got = reader.read(file, out.data(), out.size());
      ASSERT_EQ(s.expected, got) << "at " << position;
      for (long i = 0; i < got; ++i) ASSERT_EQ(byte_at(position + i), out[size_t(i)]) << position + i;
      position += got;
      EXPECT_EQ(position, reader.position());
    }
  }
}

TEST_F(FileReadAhead, AFileThatCannotBeReadGivesMinusOne) {
  vorn_file writer;
  ASSERT_TRUE(writer.open(folder.file("data.bin").string(), vorn_file::write_only));
  file_read_ahead reader(kCapacity);
  std::vector<uint8_t> out(10);
  EXPECT_EQ(-1, reader.read(writer, out.data(), out.size()));
  // EBADF is what a POSIX read reports for a descriptor not open for reading.
  EXPECT_EQ(EBADF, errno);
  EXPECT_EQ(0, reader.position());
}

}  // namespace
