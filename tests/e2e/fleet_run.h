#ifndef RELAYKEEPER_TESTS_E2E_FLEET_RUN_H
#define RELAYKEEPER_TESTS_E2E_FLEET_RUN_H

#include <arpa/inet.h>
#include <netinet/in.h>

#include <chrono>
#include <cstdint>

#include "tools/load/session_fleet.h"

namespace e2e {

// The server's port on the loopback address, as the fleet and the socket calls take it.
inline sockaddr_in loopback(uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// Steps the fleet until `done` holds or the deadline passes; true when it held. On the
// thread that owns the fleet.
template <class Done>
bool run_until(rk_tools::session_fleet& fleet, std::chrono::milliseconds deadline, Done done) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    fleet.step(10);
  }
  return done();
}

}  // namespace e2e

#endif
