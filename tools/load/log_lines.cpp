/*
 * Counts newline bytes over a folder's own files, reading each in blocks so that a large log needs
 * little memory.
 */
#include "tools/load/log_lines.h"

#include <algorithm>
#include <fstream>
#include <system_error>
#include <vector>

namespace rk_tools {

int64_t log_lines::count() const {
  std::error_code error;
  std::filesystem::directory_iterator files(folder_, error);
  if (error) return -1;
  int64_t lines = 0;
  std::vector<char> chunk(1 << 16);
  for (const auto& entry : files) {
    if (!entry.is_regular_file(error)) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    // The last, short block fails the read yet still holds gcount() bytes.
    while (in.read(chunk.data(), static_cast<std::streamsize>(chunk.size())) || in.gcount() > 0)
      lines += std::count(chunk.begin(), chunk.begin() + in.gcount(), '\n');
  }
  return lines;
}

}  // namespace rk_tools
