/*
 * Maps a request that starts with a Samba share name onto that share's folder by searching the
 * configuration as plain text instead of parsing it. The start of the file is loaded first, then
 * the first path component becomes a "[name]" header to look for. From there the search runs
 * forward to the word "path", its "=" and the end of that line. The caller's path is changed only
 * after all these steps succeed.
 */
#include "server/share_path_mapping.h"

#include <cstdio>
#include <memory>

#include "core/LogWriter.h"
#include "core/log_throttle.h"

const char kSambaConfigFile[] = "/etc/samba/smb.conf";

namespace {

const char kSpace[] = " \t\n\r\v\f";

std::string trim(const std::string& text) {
  const std::size_t first = text.find_first_not_of(kSpace);
  if (first == std::string::npos) return std::string();
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

// The first 4095 bytes of the file, up to its first zero byte; false when it cannot be read.
bool read_head(const std::filesystem::path& file, std::string& text) {
  std::unique_ptr<FILE, int (*)(FILE*)> in(std::fopen(file.c_str(), "rb"), &std::fclose);
  if (!in) return false;
  // One byte is held back from the read, so at most 4095 bytes arrive.
  char buffer[4096] = {};
  const std::size_t got = std::fread(buffer, 1, sizeof buffer - 1, in.get());
  text.assign(buffer, got);
  text.resize(text.find('\0') == std::string::npos ? got : text.find('\0'));
  return true;
}

}  // namespace

boost::optional<std::string> check_for_special_path(std::string& path,
                                                    const std::filesystem::path& config) {
  std::string text;
  if (!read_head(config, text)) {
    // Each request looks again: said once, then counted.
    RK_LOG_LIMITED(4, "check_for_special_path - samba config file not found") << std::endl;
    return boost::none;
  }
  // The lines below look at path[0], so an empty path leaves here, without a log line.
  if (path.empty()) return boost::none;

  const std::size_t name_begin = path[0] == '/' ? 1 : 0;
  const std::size_t name_end = path.find('/', name_begin);
  const std::string header =
      "[" +
      trim(path.substr(name_begin, name_end == std::string::npos ? std::string::npos
                                                                 : name_end - name_begin)) +
      "]";

  const std::size_t section = text.find(header);
  if (section == std::string::npos) {
    RK_LOG_LIMITED_AS(4, "check_for_special_path - recognized as normal path heading")
        << "check_for_special_path - " << header << " recognized as normal path heading"
        << std::endl;
    return boost::none;
  }
  // Starting one past the header's own "[" finds the next section; npos means this section is the
  // last.
  const std::size_t section_end = text.find('[', section + 1);
  // Looked for after the header, so a share whose own name holds "path" is still found.
  const std::size_t key = text.find("path", section + header.size());
  if (key == std::string::npos) {
    RK_LOG_LIMITED(4, "check_for_special_path - file not formatted as expected. path not found")
        << std::endl;
    return boost::none;
  }
  // A key at or beyond the next "[" belongs to another share, whose folder must not be used for
  // this one.
  if (section_end != std::string::npos && key >= section_end) {
    RK_LOG_LIMITED(4, "check_for_special_path - path not found in section") << std::endl;
    return boost::none;
  }
  const std::size_t equals = text.find('=', key);
  const std::size_t line_end = text.find('\n', key);
  // The "=" has to stand on the key's own line, and the line must end in a newline, so a value cut
  // off by the read limit is not taken for a whole folder.
  if (equals == std::string::npos || line_end == std::string::npos || line_end < equals) {
    RK_LOG_LIMITED(4,
                   "check_for_special_path - file not formatted as expected, not found '=' "
                   "nor new line")
        << std::endl;
    return boost::none;
  }

  // For "path = /srv/movies/" the "=" is at 5 and the newline at 19, so 13 characters are taken
  // and trimmed to "/srv/movies/"; with "/movies/a.ts" requested, the path becomes
  // "/srv/movies/a.ts".
  const std::string folder = trim(text.substr(equals + 1, line_end - equals - 1));
  path = folder + (name_end == std::string::npos ? path : path.substr(name_end + 1));
  return folder;
}
