/*
 * Answers a request with the bytes of one file, sized first and then read in a single call.
 */
#include "web/file_resource.h"

#include <filesystem>
#include <fstream>
#include <system_error>

bool file_resource::operator()(html_get_params&, std::string& content) {
  std::ifstream file(m_path, std::ios::binary);
  if (!file) return false;
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(m_path, error);
  if (error || size > content.max_size()) return false;
  content.resize(static_cast<std::size_t>(size));
  file.read(&content[0], static_cast<std::streamsize>(size));
  // A file that shrank after it was sized yields fewer bytes and fails here; an empty file passes
  // with 0 equal to 0.
  return static_cast<std::uintmax_t>(file.gcount()) == size;
}
