/*
 * Turns a request path into the bytes of a file under the root chosen at construction. read_file
 * filters the path's text, then resolve follows symbolic links and checks where the file really
 * lies, before anything is opened. An empty root path means that nothing is served.
 */
#include "http/file_system_resource.h"

#include <cstdio>
#include <memory>
#include <system_error>

#include "core/LogWriter.h"

namespace fs = std::filesystem;

namespace {

// Compares whole path components, not characters: /srv/html2/a is not below /srv/html. The folder
// itself does not count as below, because no component is left over.
bool lies_below(const fs::path& file, const fs::path& folder) {
  auto f = file.begin();
  for (auto d = folder.begin(); d != folder.end(); ++d, ++f) {
    if (f == file.end() || *f != *d) return false;
  }
  return f != file.end();
}

}  // namespace

file_system_resource::file_system_resource(const fs::path& doc_root) {
  std::error_code ec;
  if (!fs::exists(doc_root, ec)) {
    RK_LOG(4) << "file_system_resource::file_system_resource : root path not found. Given path: "
              << doc_root.string() << std::endl;
    return;
  }
  const fs::path root = doc_root / "html";
  // The directory test comes first because create_directory also returns false for a folder that
  // already exists.
  if (!fs::is_directory(root, ec) && !fs::create_directory(root, ec)) {
    RK_LOG(4) << "file_system_resource::file_system_resource : cannot create the folder "
              << root.string() << "; " << ec.message() << "; static files are off" << std::endl;
    return;
  }
  m_root = root;
}

bool file_system_resource::has_valid_root() const {
  std::error_code ec;
  return !m_root.empty() && fs::exists(m_root, ec);
}

fs::path file_system_resource::resolve(const std::string& relative) const {
  std::error_code ec;
  const fs::path root = fs::canonical(m_root, ec);
  if (ec) return fs::path();
  // The request's path begins with "/"; left in, the join would start again at "/".
  const fs::path file = fs::canonical(root / relative, ec);
  // canonical fails for a missing file too, so ec covers that case as well as links leading
  // nowhere.
  if (ec || !lies_below(file, root)) return fs::path();
  return file;
}

bool file_system_resource::read_file(const fs::path& path, std::string& content,
                                     int& size) const {
  size = 0;
  const std::string text = path.string();
  // Refuses two dots anywhere, even inside a name such as a..b.txt.
  if (text.find("..") != std::string::npos || m_root.empty()) return false;
  const std::size_t start = text.find_first_not_of('/');
  if (start == std::string::npos) return false;
  const fs::path file = resolve(text.substr(start));
  if (file.empty()) return false;

  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) return false;
  const std::uintmax_t length = fs::file_size(file, ec);
  if (ec || length > kMaxFileSize) return false;
  // The cast cannot overflow, as the length is at most 16777216 here.
  size = static_cast<int>(length);

  std::unique_ptr<FILE, int (*)(FILE*)> handle(std::fopen(file.c_str(), "rb"), &std::fclose);
  if (!handle) return false;
  content.resize(static_cast<std::size_t>(length));
  // An empty file succeeds without a read; a file that shrank since its size was taken gives a
  // short read and false.
  return length == 0 ||
         std::fread(&content[0], 1, content.size(), handle.get()) == content.size();
}
