#ifndef RELAYKEEPER_CORE_LOG_FOLDER_H
#define RELAYKEEPER_CORE_LOG_FOLDER_H

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>

// The log files of one folder. Each is named after the local minute it was begun
// ("16.12.26-03.36.log", then "16.12.26-03.36-1.log" for a second one of that minute), and
// only kOldFiles of the earlier ones are kept beside the current file, so the folder never
// holds much more than (kOldFiles + 1) GiB of logs however long the server runs.
//
// Stateless; any thread. The logging state calls it under its own lock.
class log_folder {
 public:
  static constexpr int kOldFiles = 4;

  // Creates a new log file for the minute `now`; when that minute has files already (or
  // anything planted under their names) the new one gets the next numbered suffix, so
  // nothing is truncated or followed and later files of a minute have higher numbers. The file is marked as in use for as long as it is open, so that
  // another server writing to the same folder leaves it alone. Null when it cannot be
  // created; `name` is the new file's name.
  static FILE* begin_file(const std::filesystem::path& dir, const std::tm& now,
                          std::string& name);

  // Removes the log files of `dir` but the kOldFiles most recently written, not counting
  // `current`. Only regular files with a log file's name are looked at, and one that some
  // process still writes to is kept.
  static void remove_old(const std::filesystem::path& dir, const std::string& current);

  // Whether a file name is one that begin_file gives.
  static bool is_log_name(const std::string& name);
};

#endif
