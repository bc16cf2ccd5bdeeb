#ifndef RELAYKEEPER_HTTP_CONNECTION_LIMITS_H
#define RELAYKEEPER_HTTP_CONNECTION_LIMITS_H

#include <chrono>
#include <cstddef>

// What one connection may take before it is closed. A client has request_timeout from the
// moment the connection waits for a request (also when it idles between requests) to send
// the whole request, and the reply must be written within write_timeout; bytes that
// trickle in do not extend either.
struct connection_limits {
  std::chrono::milliseconds request_timeout{30000};
  std::chrono::milliseconds write_timeout{60000};
  std::size_t max_head = 16384;  // request line and headers
  std::size_t max_body = 16384;  // a form sent by POST
};

#endif
