#include "core/log_folder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <tuple>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Suffixes tried when files of the same minute already exist ("-1" to "-999").
constexpr int kMaxNameSuffix = 999;
// A log file's name begins with its minute, in this shape.
constexpr char kStemShape[] = "00.00.00-00.00";
constexpr std::size_t kStemLength = sizeof kStemShape - 1;

bool digits(const std::string& text, std::size_t at, std::size_t count) {
  if (at + count > text.size()) return false;
  return std::all_of(text.begin() + at, text.begin() + at + count,
                     [](char c) { return c >= '0' && c <= '9'; });
}

// The number after the minute ("-2" in 16.12.26-03.36-2.log), 0 for the first file.
int suffix_of(const std::string& log_name) {
  return log_name[kStemLength] == '-' ? std::atoi(log_name.c_str() + kStemLength + 1) : 0;
}

// The suffix for a new file of the minute `stem`: one past the highest in the folder, so that
// a file begun later always has the higher number (0: none of that minute yet).
int next_suffix(const fs::path& dir, const std::string& stem) {
  int next = 0;
  std::error_code error;
  for (fs::directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (name.compare(0, kStemLength, stem) == 0 && log_folder::is_log_name(name)) {
      next = std::max(next, suffix_of(name) + 1);
    }
  }
  return next;
}

struct old_file {
  fs::file_time_type written;
  std::string name;

  // Files written within the same tick of the file system's clock go by their names' minute
  // and suffix.
  bool newer_than(const old_file& other) const {
    return std::make_tuple(written, name.substr(0, kStemLength), suffix_of(name)) >
           std::make_tuple(other.written, other.name.substr(0, kStemLength),
                           suffix_of(other.name));
  }
};

// Removes a file unless a server holds it as its current log (a shared lock on it).
void remove_unless_in_use(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) ::unlink(path.c_str());
  ::close(fd);
}

}  // namespace

bool log_folder::is_log_name(const std::string& name) {
  // dd.mm.yy-HH.MM, then "-" and 1 to 3 digits or nothing, then ".log".
  if (name.size() < kStemLength + 4 || name.compare(name.size() - 4, 4, ".log") != 0) {
    return false;
  }
  for (std::size_t i = 0; i < kStemLength; ++i) {
    if (kStemShape[i] == '0' ? !digits(name, i, 1) : name[i] != kStemShape[i]) return false;
  }
  const std::size_t suffix = name.size() - 4 - kStemLength;
  if (suffix == 0) return true;
  return suffix >= 2 && suffix <= 4 && name[kStemLength] == '-' &&
         digits(name, kStemLength + 1, suffix - 1);
}

FILE* log_folder::begin_file(const fs::path& dir, const std::tm& now, std::string& name) {
  char stem[32];
  std::strftime(stem, sizeof stem, "%d.%m.%y-%H.%M", &now);

  for (int suffix = next_suffix(dir, stem); suffix <= kMaxNameSuffix; ++suffix) {
    name = stem;
    if (suffix > 0) name += "-" + std::to_string(suffix);
    name += ".log";
    const fs::path path = dir / name;
    const int fd =
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0640);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return nullptr;
    }
    (void)::flock(fd, LOCK_SH | LOCK_NB);  // released when the file is closed
    FILE* file = ::fdopen(fd, "w");
    if (!file) {
      ::close(fd);
      ::unlink(path.c_str());
    }
    return file;
  }
  return nullptr;
}

void log_folder::remove_old(const fs::path& dir, const std::string& current) {
  std::vector<old_file> old;
  std::error_code error;
  for (fs::directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (name == current || !is_log_name(name)) continue;
    std::error_code failed;
    if (!fs::is_regular_file(it->symlink_status(failed))) continue;
    const fs::file_time_type written = fs::last_write_time(it->path(), failed);
    if (!failed) old.push_back({written, name});
  }
  if (old.size() <= static_cast<std::size_t>(kOldFiles)) return;
  std::sort(old.begin(), old.end(),
            [](const old_file& a, const old_file& b) { return a.newer_than(b); });
  for (std::size_t i = kOldFiles; i < old.size(); ++i) remove_unless_in_use(dir / old[i].name);
}
