#ifndef RELAYKEEPER_HTTP_REQUEST_H
#define RELAYKEEPER_HTTP_REQUEST_H

#include <string>
#include <vector>

#include "http/header.h"

// One request as the parser and the connection filled it. The URI stays undecoded; content
// holds the body of a POST (empty otherwise). Owned by one connection, used on the HTTP
// server thread.
struct request {
  std::string method;
  std::string uri;
  int major_version = 0;
  int minor_version = 0;
  std::vector<header> headers;
  std::string content;

  // The value of the first header called name, compared without case; null when absent.
  const std::string* find_header(const std::string& name) const;
};

#endif
