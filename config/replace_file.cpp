#include "config/replace_file.h"

#include <algorithm>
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

// Writes text at offset, going on after short writes.
bool write_at(int fd, const std::string& text, off_t offset) {
  const char* next = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    const ssize_t written = ::pwrite(fd, next, left, offset);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    next += written;
    left -= static_cast<std::size_t>(written);
    offset += written;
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
  return error == EACCES || error == EPERM || error == EROFS || error == EBUSY || error == EXDEV;
}

// The whole current text of the file, as the server read it at start-up.
bool read_all(int fd, std::string& text) {
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return false;
  text.resize(static_cast<std::size_t>(info.st_size));
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t got = ::pread(fd, &text[done], text.size() - done, static_cast<off_t>(done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    done += static_cast<std::size_t>(got);
  }
  return true;
}

// text followed by line breaks up to `room` bytes. The reader takes white space after the
// last element as nothing, so a file cut short of its final truncation still reads whole.
std::string padded(const std::string& text, std::size_t room) {
  std::string result = text;
  if (result.size() < room) result.append(room - result.size(), '\n');
  return result;
}

// Makes the file `room` bytes long before any of its text is overwritten, so that a full disk
// or a size limit fails here, with the old text untouched. The system reserves the blocks
// where it can; the growth is then written with line breaks, which also takes the room where
// it cannot. At every step the file reads as the old text: the reader stops at the zero bytes
// that a reservation appends, and takes the line breaks as nothing.
bool reserve(int fd, std::size_t old_size, std::size_t room) {
  if (room <= old_size) return true;
#ifdef RK_HAVE_POSIX_FALLOCATE
  const int error = ::posix_fallocate(fd, 0, static_cast<off_t>(room));
  if (error != 0 && error != EOPNOTSUPP && error != ENOSYS && error != EINVAL) return false;
#endif
  return write_at(fd, std::string(room - old_size, '\n'), static_cast<off_t>(old_size));
}

// Writes contents over the file itself, for a file that cannot be replaced by another. The
// old text is read first and the room for the new one reserved; the new text, padded to the
// old length, then goes over the old in one write and is flushed to disk, and only then is
// the file cut to the new length and given mode 0600 (the owner's alone, as a replaced file
// has). A failed write puts the old text back. Only a crash or power loss during the write
// itself can leave a mix of the two texts.
void write_in_place(const std::filesystem::path& file, const std::string& contents,
                    const std::string& name) {
  const int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) throw xml_parser_error("cannot open file", name, 0);
  std::string old_text;
  if (!read_all(fd, old_text)) {
    ::close(fd);
    throw xml_parser_error("write error", name, 0);
  }
  const std::size_t room = std::max(old_text.size(), contents.size());
  if (!reserve(fd, old_text.size(), room)) {
    const int ignored = ::ftruncate(fd, static_cast<off_t>(old_text.size()));
    (void)ignored;
    ::close(fd);
    throw xml_parser_error("write error", name, 0);
  }
  if (!write_at(fd, padded(contents, room), 0) || ::fsync(fd) != 0) {
    const bool restored = write_at(fd, padded(old_text, room), 0) &&
                          ::ftruncate(fd, static_cast<off_t>(old_text.size())) == 0;
    if (restored) ::fsync(fd);
    ::close(fd);
    throw xml_parser_error("write error", name, 0);
  }
  // Should the cut fail, the file holds the new text and trailing line breaks: still whole.
  if (::ftruncate(fd, static_cast<off_t>(contents.size())) == 0) ::fsync(fd);
  ::fchmod(fd, S_IRUSR | S_IWUSR);
  if (::close(fd) != 0) throw xml_parser_error("write error", name, 0);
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

  const bool written = write_at(fd, contents, 0) && ::fsync(fd) == 0;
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
