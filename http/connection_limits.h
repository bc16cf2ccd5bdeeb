#ifndef RELAYKEEPER_HTTP_CONNECTION_LIMITS_H
#define RELAYKEEPER_HTTP_CONNECTION_LIMITS_H

#include <chrono>
#include <cstddef>

// What the connections may take before they are closed.
//
// A client has request_timeout from the moment the connection waits for a request (also
// when it idles between requests) to send the whole request, and the reply must be written
// within write_timeout; bytes that trickle in do not extend either. Until a request on the
// connection has carried the credentials, login_timeout stands for request_timeout: a
// browser sends its request at once, and whoever holds sockets open without logging in
// should not keep them long.
//
// At most max_connections are open, and at most max_per_address from one address. A new
// connection beyond either closes the oldest one that has not logged in (of its own address
// when that address is at its cap), so sockets held open cannot lock the administrator out;
// failing that, the oldest idle one (browsers behind one address keep several each), and
// when every one is busy with a request the newcomer is answered 503.
// The cap stays well below the descriptors that the UDP side and the open files need.
struct connection_limits {
  std::chrono::milliseconds request_timeout{30000};
  std::chrono::milliseconds login_timeout{5000};
  std::chrono::milliseconds write_timeout{60000};
  std::size_t max_head = 16384;  // request line and headers
  std::size_t max_body = 16384;  // a form sent by POST
  std::size_t max_connections = 64;
  std::size_t max_per_address = 8;
};

#endif
