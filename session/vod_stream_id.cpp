/*
 * Packs a file's name and the end of its folder path into one fixed-size id; the name is kept
 * whole and the folder is cut from the front.
 */
#include "session/vod_stream_id.h"

#include <algorithm>
#include <array>
#include <filesystem>

#include "core/LogWriter.h"
#include "core/log_throttle.h"

namespace vod_stream_id {

bool form(const std::string& path, stream_guid& id) {
  if (path.empty()) {
    RK_LOG_LIMITED(4, "download_sink::form_stream_id - failed to acquire file name. path=")
        << path << std::endl;
    return false;
  }
  const std::filesystem::path p(path);
  const std::string name = p.filename().string();
  const std::string parent = p.parent_path().string();
  // Room held for the folder: a 30-character parent keeps 20, so the name may have 43.
  const std::size_t kept = std::min<std::size_t>(parent.size(), 20);
  if (name.size() > 63 - kept) {
    RK_LOG_LIMITED(4, "download_sink::form_stream_id - file name too long. file name: ")
        << name << std::endl;
    return false;
  }
  std::array<char, stream_guid::size()> field{};
  std::copy(name.begin(), name.end(), field.begin());
  if (!parent.empty()) {
    // Cannot wrap: a non-empty parent limits the name to 62. A 43-character name leaves 19,
    // filling bytes 44 to 62.
    const std::size_t room = 62 - name.size();
    const std::size_t tail = std::min(parent.size(), room);
    std::copy(parent.end() - static_cast<std::ptrdiff_t>(tail), parent.end(),
              field.begin() + static_cast<std::ptrdiff_t>(name.size() + 1));
  }
  id.assign(field.data(), field.size());
  return true;
}

}  // namespace vod_stream_id
