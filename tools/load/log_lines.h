#ifndef RELAYKEEPER_TOOLS_LOAD_LOG_LINES_H
#define RELAYKEEPER_TOOLS_LOAD_LOG_LINES_H

#include <cstdint>
#include <filesystem>

// The lines in the files of the server's log folder, counted before and after a window to
// say how many the server wrote during it. The server writes a line out within about a
// second, so both counts lag the window by up to that much.
//
// Owner: the caller; no state but the folder's path, any thread.
namespace rk_tools {

class log_lines {
 public:
  explicit log_lines(std::filesystem::path folder) : folder_(std::move(folder)) {}

  // Line ends in every regular file of the folder; -1 when the folder cannot be read.
  int64_t count() const;

 private:
  std::filesystem::path folder_;
};

}  // namespace rk_tools

#endif
