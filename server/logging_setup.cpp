/*
 * Maps the optional section to no log, a folder or plain output, and can afterwards probe a
 * refused folder for a reason to show the operator.
 */
#include "server/logging_setup.h"

#include <unistd.h>

#include <system_error>

#include "core/LogWriter.h"

bool apply_logging_setting(const boost::optional<logging_setting>& section, bool at_startup) {
  if (!section || (at_startup && section->level == -1)) return set_no_logging();
  // A folder that cannot be written leaves the log as it was: off at start-up.
  if (!section->file.empty()) return set_advanced_logging(section->level, section->file);
  return set_simple_logging(section->level);
}

std::string log_folder_problem(const std::filesystem::path& folder) {
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::status(folder, error);
  // Asked before the error code, which may be set for a missing path too and would then give the
  // system's wording.
  if (status.type() == std::filesystem::file_type::not_found) return "it does not exist";
  if (error) return error.message();
  if (!std::filesystem::is_directory(status)) return "it is not a folder";
  // Making a file in a folder takes search permission as well as write permission.
  if (::access(folder.c_str(), W_OK | X_OK) != 0) return "the server may not write in it";
  return "no file could be made in it";
}
