#include "config/replace_file.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <boost/property_tree/xml_parser.hpp>

namespace {

using boost::property_tree::xml_parser_error;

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

}  // namespace

void replace_file(const std::filesystem::path& target, const std::string& contents) {
  const std::string name = target.string();
  if (!target.has_filename()) throw xml_parser_error("cannot open file", name, 0);

  const std::filesystem::path file = real_file(target);
  const std::filesystem::path folder =
      file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
  const std::string pattern = (folder / ("." + file.filename().string() + ".XXXXXX")).string();
  std::vector<char> temp_name(pattern.begin(), pattern.end());
  temp_name.push_back('\0');

  // mkstemp creates the file with mode 0600: the configuration holds the passwords.
  const int fd = ::mkstemp(temp_name.data());
  if (fd < 0) throw xml_parser_error("cannot open file", name, 0);

  const bool written = write_all(fd, contents) && ::fsync(fd) == 0;
  if (::close(fd) != 0 || !written || std::rename(temp_name.data(), file.c_str()) != 0) {
    std::remove(temp_name.data());
    throw xml_parser_error("write error", name, 0);
  }
  sync_folder(folder);
}
