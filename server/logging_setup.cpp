#include "server/logging_setup.h"

#include "core/LogWriter.h"

void apply_logging_setting(const boost::optional<logging_setting>& section, bool at_startup) {
  if (!section || (at_startup && section->level == -1)) {
    set_no_logging();
  } else if (!section->file.empty()) {
    // A folder that cannot be written leaves the log as it was: off at start-up.
    set_advanced_logging(section->level, section->file);
  } else {
    set_simple_logging(section->level);
  }
}
