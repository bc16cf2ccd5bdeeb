/*
 * Turns a null registry, a false result of dump_file() and a thrown std::exception alike into one
 * log line and false, so that callers have a single outcome to check.
 */
#include "web/config_file_writer.h"

#include <exception>

#include "config/settings.h"
#include "core/LogWriter.h"

const std::string config_file_writer::kNotSaved =
    "The configuration file could not be written; the change applies until restart.";

bool config_file_writer::save(settings* registry, const char* who) {
  try {
    if (registry != nullptr && registry->dump_file()) return true;
    RK_LOG(4) << who << " - no configuration file to write" << std::endl;
  } catch (const std::exception& error) {
    RK_LOG(4) << who << " - failed writing the configuration file: " << error.what() << std::endl;
  }
  return false;
}
