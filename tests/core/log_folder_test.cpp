/*
 * Checks which names log_folder takes for its own and which files remove_old deletes from a real
 * temporary folder. The removal tests write logs with set ages, call remove_old with the name of
 * the current file, and compare the names left in the folder with an expected list. One test also
 * holds a file open through begin_file, to show that being in use outweighs age.
 */
#include "core/log_folder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_folder.h"

namespace fs = std::filesystem;

namespace {

// The part after the minute is optional, but once its dash is there it must be a number of at most
// three digits: -999 passes, while -1000 and a bare dash do not.
TEST(log_folder, KnowsItsOwnNames) {
  const struct {
    const char* name;
    bool ours;
  } cases[] = {
      {"16.12.26-03.36.log", true},
      {"16.12.26-03.36-1.log", true},
      {"16.12.26-03.36-999.log", true},
      {"16.12.26-03.36-1000.log", false},
      {"16.12.26-03.36-.log", false},
      {"16.12.26-03.36-x.log", false},
      {"16.12.26-03.3a.log", false},
      {"16.12.26+03.36.log", false},
      {"x16.12.26-03.36.log", false},
      {"16.12.26-03.36.log.gz", false},
      {"16.12.26-03.36.txt", false},
      {"notes.log", false},
      {".log", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.ours, log_folder::is_log_name(c.name)) << c.name;
}

// Log files written one minute apart, oldest first, the last one the current file.
std::vector<std::string> write_logs(const temp_folder& folder, int count) {
  std::vector<std::string> names;
  const auto now = fs::file_time_type::clock::now();
  for (int i = 0; i < count; ++i) {
    // Starting at minute 10 keeps two digits, so the names sort in the order of their age.
    const std::string name = "16.12.26-03." + std::to_string(10 + i) + ".log";
    folder.write(name, "line\n");
    // Set explicitly, as files written in one go would have nearly the same time. With a count of
    // 8 the first file is 8 minutes old and the last one 1 minute.
    fs::last_write_time(folder.file(name), now - std::chrono::minutes(count - i));
    names.push_back(name);
  }
  return names;
}

TEST(log_folder, KeepsTheNewestOldFilesAndWhatIsNotALog) {
  temp_folder folder;
  const std::vector<std::string> logs = write_logs(folder, 8);
  folder.write("notes.txt", "the operator's\n");
  folder.write("elsewhere/00.00.00-00.00.log", "not in the folder\n");
  fs::create_directory(folder.file("01.01.26-00.00.log"));  // a folder with a log's name
  // A link with a log's name must neither be removed nor lead to the removal of its target.
  fs::create_symlink(folder.file("notes.txt"), folder.file("01.01.26-00.01.log"));

  log_folder::remove_old(folder.path(), logs.back());
  // The current file does not count as an old one, so kOldFiles + 1 names remain at the end of the
  // list.
  std::vector<std::string> expected(logs.end() - 1 - log_folder::kOldFiles, logs.end());
  expected.insert(expected.begin(), {"01.01.26-00.00.log", "01.01.26-00.01.log"});
  expected.insert(expected.end(), {"elsewhere", "notes.txt"});
  EXPECT_EQ(expected, folder.names());
  EXPECT_EQ("the operator's\n", read_text(folder.file("notes.txt")));
}

TEST(log_folder, FewOldFilesAreAllKept) {
  temp_folder folder;
  // Exactly at the limit: kOldFiles old files and the current one.
  const std::vector<std::string> logs = write_logs(folder, log_folder::kOldFiles + 1);
  log_folder::remove_old(folder.path(), logs.back());
  EXPECT_EQ(logs, folder.names());
}

// Another server in the same folder still writes its current file: that file stays, however
// old, and the others go.
TEST(log_folder, FileThatAnotherServerWritesIsKept) {
  temp_folder folder;
  const std::vector<std::string> logs = write_logs(folder, 7);
  std::tm minute{};
  // tm_year counts from 1900 and the zero tm_mon is January, which gives 01.01.26.
  minute.tm_year = 126;
  minute.tm_mday = 1;
  std::string name;
  FILE* current = log_folder::begin_file(folder.path(), minute, name);
  ASSERT_NE(nullptr, current);
  EXPECT_EQ("01.01.26-00.00.log", name);
  // Far older than the other logs, which are minutes old, so by age alone it would be the first to
  // go.
  fs::last_write_time(folder.file(name),
                      fs::file_time_type::clock::now() - std::chrono::hours(9));

  log_folder::remove_old(folder.path(), logs.back());
  std::vector<std::string> expected(logs.end() - 1 - log_folder::kOldFiles, logs.end());
  expected.insert(expected.begin(), name);
  EXPECT_EQ(expected, folder.names());

  std::fclose(current);  // no longer in use: it is the oldest of the old files now
  log_folder::remove_old(folder.path(), logs.back());
  // Only the released file goes; the kOldFiles newer ones stay as they were.
  expected.erase(expected.begin());
  EXPECT_EQ(expected, folder.names());
}

}  // namespace
