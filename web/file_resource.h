#ifndef RELAYKEEPER_WEB_FILE_RESOURCE_H
#define RELAYKEEPER_WEB_FILE_RESOURCE_H

#include <string>

#include "http/html_resource.h"

// A page that is one file from disk, read afresh for every request. Keeps no state between
// requests; runs on the HTTP server thread.
class file_resource : public html_resource {
 public:
  explicit file_resource(std::string path) : m_path(std::move(path)) {}

  // The whole file; false (answered 500) when it cannot be opened, sized or fully read.
  bool operator()(html_get_params& params, std::string& content) override;

 private:
  const std::string m_path;
};

#endif
