#ifndef RELAYKEEPER_HTTP_HEADER_H
#define RELAYKEEPER_HTTP_HEADER_H

#include <string>

// One header line of a request or a reply, name and value as they were received or will be
// sent.
struct header {
  std::string name;
  std::string value;
};

#endif
