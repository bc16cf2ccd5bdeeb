#ifndef RELAYKEEPER_SERVER_LOGGING_SETUP_H
#define RELAYKEEPER_SERVER_LOGGING_SETUP_H

#include <filesystem>
#include <string>

#include <boost/optional.hpp>

#include "config/logging_setting.h"

// Points the log at what the LOGGING section asks for: off when the section is absent or
// its level is -1, a new file in its FILE folder, or else standard output. At start-up an
// absent section turns logging off; a later change with no folder goes to standard output.
// false when the section names a folder that cannot take a log file (the log is then left as
// it was).
bool apply_logging_setting(const boost::optional<logging_setting>& section, bool at_startup);

// Why a log folder cannot take a log file, as the end of a sentence ("it does not exist").
std::string log_folder_problem(const std::filesystem::path& folder);

#endif
