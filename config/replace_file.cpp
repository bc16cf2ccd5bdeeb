#include "config/replace_file.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/property_tree/xml_parser.hpp>

namespace {

using boost::property_tree::xml_parser_error;

// mkstemp replaces these six characters of the name.
constexpr std::size_t kUniqueChars = 6;

bool write_all(int fd, const std::string& contents) {
  const char* next = contents.data();
  std::size_t left = contents.size();
  while (left > 0) {
    const ssize_t written = ::write(fd, next, left);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    next += written;
    left -= static_cast<std::size_t>(written);
  }
  return true;
}

// Makes the rename itself durable. The new file is already in place when this runs, so a
// failure here is not reported: the save has happened.
void sync_folder(const std::filesystem::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// The file that target names once links are followed. Renaming onto a link would replace
// the link itself and leave the file it points to, often the one on persistent storage, with
// the old settings. A target that does not exist yet is written where it is named.
std::filesystem::path real_file(const std::filesystem::path& target) {
  std::error_code error;
  const std::filesystem::path real = std::filesystem::canonical(target, error);
  return error ? target : real;
}

std::filesystem::path folder_of(const std::filesystem::path& file) {
  return file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
}

// The name of the new files beside file, up to the characters that make each one unique.
std::string copy_prefix(const std::filesystem::path& file) {
  return "." + file.filename().string() + ".";
}

bool is_copy_name(const std::string& name, const std::string& prefix) {
  if (name.size() != prefix.size() + kUniqueChars || name.compare(0, prefix.size(), prefix) != 0)
    return false;
  for (std::size_t i = prefix.size(); i < name.size(); ++i) {
    if (!std::isalnum(static_cast<unsigned char>(name[i]))) return false;
  }
  return true;
}

// Errors that say the folder takes no new file, or the file cannot be renamed over, while
// the file itself may still be writable.
bool cannot_replace(int error) {
  return error == EACCES || error == EPERM || error == EROFS || error == EBUSY ||
         error == EXDEV;
}

// Writes contents over the file itself and flushes it to disk. The file is overwritten from
// its start and then cut to the new length, so it is never empty while it is written. Its
// mode becomes 0600 like that of a replaced file, where the owner may set it.
void write_in_place(const std::filesystem::path& file, const std::string& contents,
                    const std::string& name) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) throw xml_parser_error("cannot open file", name, 0);
  ::fchmod(fd, S_IRUSR | S_IWUSR);
  const bool written = write_all(fd, contents) &&
                       ::ftruncate(fd, static_cast<off_t>(contents.size())) == 0 &&
                       ::fsync(fd) == 0;
  if (::close(fd) != 0 || !written) throw xml_parser_error("write error", name, 0);
}

}  // namespace

void replace_file(const std::filesystem::path& target, const std::string& contents,
                  rename_step rename) {
  const std::string name = target.string();
  if (!target.has_filename()) throw xml_parser_error("cannot open file", name, 0);

  remove_unfinished_copies(target);
  const std::filesystem::path file = real_file(target);
  const std::filesystem::path folder = folder_of(file);
  const std::string pattern =
      (folder / (copy_prefix(file) + std::string(kUniqueChars, 'X'))).string();
  std::vector<char> temp_name(pattern.begin(), pattern.end());
  temp_name.push_back('\0');

  // mkstemp creates the file with mode 0600: the configuration holds the passwords.
  const int fd = ::mkstemp(temp_name.data());
  if (fd < 0) {
    if (cannot_replace(errno)) return write_in_place(file, contents, name);
    throw xml_parser_error("cannot open file", name, 0);
  }

  const bool written = write_all(fd, contents) && ::fsync(fd) == 0;
  if (::close(fd) != 0 || !written) {
    std::remove(temp_name.data());
    throw xml_parser_error("write error", name, 0);
  }
  if (rename(temp_name.data(), file.c_str()) != 0) {
    const int error = errno;
    std::remove(temp_name.data());
    if (cannot_replace(error)) return write_in_place(file, contents, name);
    throw xml_parser_error("write error", name, 0);
  }
  sync_folder(folder);
}

void remove_unfinished_copies(const std::filesystem::path& target) {
  if (!target.has_filename()) return;
  const std::filesystem::path file = real_file(target);
  const std::string prefix = copy_prefix(file);
  std::error_code error;
  for (std::filesystem::directory_iterator it(folder_of(file), error), end; !error && it != end;
       it.increment(error)) {
    const std::filesystem::path& entry = it->path();
    std::error_code ignored;
    if (is_copy_name(entry.filename().string(), prefix) &&
        std::filesystem::is_regular_file(std::filesystem::symlink_status(entry, ignored))) {
      std::filesystem::remove(entry, ignored);
    }
  }
}
