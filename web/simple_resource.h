#ifndef RELAYKEEPER_WEB_SIMPLE_RESOURCE_H
#define RELAYKEEPER_WEB_SIMPLE_RESOURCE_H

#include <string>

#include "http/html_resource.h"

// A page whose text never changes. Read-only after construction, so any thread may serve it.
class simple_resource : public html_resource {
 public:
  explicit simple_resource(std::string text) : m_text(std::move(text)) {}

  bool operator()(html_get_params& params, std::string& content) override;

 private:
  const std::string m_text;
};

#endif
