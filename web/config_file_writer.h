#ifndef RELAYKEEPER_WEB_CONFIG_FILE_WRITER_H
#define RELAYKEEPER_WEB_CONFIG_FILE_WRITER_H

#include <string>

class settings;

// Rewrites the configuration file after a page changed the registry. A failure is logged and
// answered as false: the change is in the registry already and holds until the program
// restarts. Runs on the HTTP server thread.
class config_file_writer {
 public:
  static bool save(settings* registry, const char* who);

  // What a page tells the operator when save failed.
  static const std::string kNotSaved;
};

#endif
