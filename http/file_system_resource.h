#ifndef RELAYKEEPER_HTTP_FILE_SYSTEM_RESOURCE_H
#define RELAYKEEPER_HTTP_FILE_SYSTEM_RESOURCE_H

#include <cstdint>
#include <filesystem>
#include <string>

// Reads the static web files: regular files in the folder "html" of the document root, or
// below it, of at most 16 MiB. A file whose real location (symbolic links resolved) is not
// below the real root folder is not served.
//
// Owned by the request handler; used only on the HTTP server thread.
class file_system_resource {
 public:
  static constexpr std::uintmax_t kMaxFileSize = 16 * 1024 * 1024;

  // The root becomes doc_root/"html", created when missing. Without doc_root, or when
  // the folder cannot be created, the root stays empty (logged) and no file is served.
  explicit file_system_resource(const std::filesystem::path& doc_root);
  virtual ~file_system_resource() = default;

  // The root folder exists now.
  bool has_valid_root() const;

  // Reads the file at path (the request's decoded path, leading "/" included) below the
  // root into content. size receives its size, 0 when it is not served.
  bool read_file(const std::filesystem::path& path, std::string& content, int& size) const;

  const std::filesystem::path& root() const { return m_root; }

 private:
  // The real location of the file below the root, or empty when it is not one.
  std::filesystem::path resolve(const std::string& relative) const;

  std::filesystem::path m_root;
};

#endif
