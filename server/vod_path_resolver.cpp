#include "server/vod_path_resolver.h"

#include <algorithm>
#include <system_error>

#include "core/LogWriter.h"
#include "core/log_throttle.h"

namespace fs = std::filesystem;

namespace {

bool has_parent_step(const std::string& name) {
  std::size_t begin = 0;
  for (;;) {
    const std::size_t end = name.find('/', begin);
    if (name.compare(begin, end == std::string::npos ? std::string::npos : end - begin, "..") ==
        0)
      return true;
    if (end == std::string::npos) return false;
    begin = end + 1;
  }
}

// The folder and the name as text: one "/" between them unless either side brings its own.
fs::path join(const fs::path& folder, const std::string& name) {
  std::string text = folder.string();
  if (text.empty()) return name;
  if (text.back() != '/' && (name.empty() || name.front() != '/')) text += '/';
  return text + name;
}

}  // namespace

vod_path_resolver::vod_path_resolver(fs::path samba_config, fs::path run_folder)
    : m_samba_config(std::move(samba_config)), m_run_folder(std::move(run_folder)) {}

resolved_vod_path vod_path_resolver::resolve(const std::string& name, const fs::path& vod_folder,
                                             bool map_share) const {
  resolved_vod_path result;
  if (name.find('\0') != std::string::npos) return result;

  std::string mapped = name;
  boost::optional<std::string> share;
  if (map_share) share = check_for_special_path(mapped, m_samba_config);
  if (has_parent_step(mapped)) return result;
  result.path = join(vod_folder, mapped);

  // One rule for every request: what the name leads to, links resolved, lies below the
  // folder it was joined to. A link inside the VOD folder that leads out of it is refused as
  // a name with ".." in it is.
  const fs::path root = !vod_folder.empty() ? vod_folder
                        : share             ? fs::path(*share)
                                            : m_run_folder;
  std::error_code error;
  if (!inside(from_run_folder(result.path), from_run_folder(root), error)) {
    if (error) {
      RK_LOG_LIMITED(4, "vod_path_resolver::resolve - cannot look at ")
          << result.path << ": " << error.message() << std::endl;
    } else {
      RK_LOG_LIMITED(3, "vod_path_resolver::resolve - outside the served folder: ")
          << result.path << std::endl;
    }
    return result;
  }

  const fs::file_status status = fs::status(from_run_folder(result.path), error);
  if (status.type() == fs::file_type::not_found) {
    result.status = resolved_vod_path::missing;
  } else if (error) {
    RK_LOG_LIMITED(4, "vod_path_resolver::resolve - cannot look at ")
        << result.path << ": " << error.message() << std::endl;
  } else {
    result.status = fs::is_regular_file(status) ? resolved_vod_path::regular_file
                                                : resolved_vod_path::not_regular;
  }
  return result;
}

// Both sides with their links resolved, compared component by component, so /srv/vod2 is
// not taken to lie inside /srv/vod. false with error set when either cannot be resolved.
bool vod_path_resolver::inside(const fs::path& target, const fs::path& root,
                               std::error_code& error) const {
  const fs::path real_root = fs::weakly_canonical(root, error);
  if (error) return false;
  const fs::path real_target = fs::weakly_canonical(target, error);
  if (error) return false;
  auto t = real_target.begin();
  for (auto r = real_root.begin(); r != real_root.end(); ++r, ++t) {
    if (r->empty() && std::next(r) == real_root.end()) break;  // a trailing "/" of the root
    if (t == real_target.end() || *t != *r) return false;
  }
  return true;
}

fs::path vod_path_resolver::from_run_folder(const fs::path& path) const {
  if (path.is_absolute()) return path;
  if (!m_run_folder.empty()) return m_run_folder / path;
  std::error_code error;
  const fs::path here = fs::current_path(error);
  return error ? path : here / path;
}
