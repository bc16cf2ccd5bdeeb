#ifndef RELAYKEEPER_TOOLS_LOAD_STATUS_CLIENT_H
#define RELAYKEEPER_TOOLS_LOAD_STATUS_CLIENT_H

#include <netinet/in.h>

#include <cstdint>
#include <string>

// Asks the web server for one page again and again over kept-alive HTTP/1.1 connections,
// one thread a connection, with the login as basic authentication, and counts the answers
// (a small stand-in for wrk). A connection the server closes is opened again.
//
// Owner: the caller; run() starts and joins its threads, which share only atomic counters.
namespace rk_tools {

struct status_load_result {
  uint64_t ok = 0;      // 200 answers with their whole body
  uint64_t failed = 0;  // other answers, refused or broken connections
  double seconds = 0;
  double per_second() const { return seconds > 0 ? static_cast<double>(ok) / seconds : 0; }
};

class status_client {
 public:
  static status_load_result run(const sockaddr_in& server, const std::string& target,
                                const std::string& user, const std::string& password,
                                int connections, double seconds);
  static std::string base64(const std::string& text);
};

}  // namespace rk_tools

#endif
