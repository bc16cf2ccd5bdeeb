#ifndef RELAYKEEPER_SESSION_PULL_ACCEPTOR_HANDLER_H
#define RELAYKEEPER_SESSION_PULL_ACCEPTOR_HANDLER_H

#include <cstdint>
#include <memory>
#include <string>

#include "core/vorn_guid.h"
#include "session/SourceInfo.h"

class pull_sink;

// What the pull acceptor asks of the server object: whether a live channel of that name
// exists, and whether a pull of it may open. Called on an I/O thread inside the acceptor's
// lock.
class pull_acceptor_handler {
 public:
  enum pull_acceptor_error : int32_t {
    pull_accepted = 0,
    pull_redirect = 1,           // reply result 7
    pull_generic_error = 2,      // 1
    pull_full = 3,               // 3
    pull_not_supported = 4,      // 4
    pull_already_connected = 5,  // 8
    pull_channel_not_found = 6,  // 10
  };

  struct pull_request_info {
    std::shared_ptr<pull_sink> sink;
    std::string address;  // dotted IPv4
    uint16_t max_latency = 0;
    bool is_server = false;
    uint8_t progressive = 0;
    uint8_t download = 0;
    int32_t request_value = 0;
    uint8_t option = 0;
  };

  struct pull_request_reply {
    std::string address;  // redirect target, with error 1
    bool has_info = false;
    uint32_t max_latency = 0;  // used as 16 bits
    SourceInfo info;
    uint32_t value = 0;  // handed to the sink's source_ready
  };

  virtual pull_acceptor_error on_pull_request(pull_request_info& info,
                                              pull_request_reply& reply) = 0;
  virtual void on_pull_accepted(std::shared_ptr<pull_sink> sink) = 0;
  virtual bool pull_source_exists(const stream_guid& stream) = 0;

 protected:
  // Never deleted through this interface.
  ~pull_acceptor_handler() = default;
};

#endif
