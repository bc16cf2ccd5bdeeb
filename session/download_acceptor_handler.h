#ifndef RELAYKEEPER_SESSION_DOWNLOAD_ACCEPTOR_HANDLER_H
#define RELAYKEEPER_SESSION_DOWNLOAD_ACCEPTOR_HANDLER_H

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/vorn_guid.h"
#include "qos/QoSSettings.h"

class download_sink;

// What the download acceptor asks of the server object: whether a video-on-demand session
// may open, and the figures of its file. Called on an I/O thread inside the acceptor's lock.
class download_acceptor_handler {
 public:
  enum download_acceptor_error : int32_t {
    download_accepted = 0,
    download_file_not_found = 1,     // reply result 10
    download_generic_error = 2,      // 1
    download_full = 3,               // 3
    download_not_supported = 4,      // 4
    download_already_connected = 5,  // 8
    download_redirect = 6,           // 7, with the redirect address
  };

  struct download_request_info {
    std::string path;  // the file asked for, as the request names it
    node_guid node;
    session_guid session;
    // Makes the session's sink (not started, with the path and ids above) once the server
    // has decided to accept: a refused request makes none, and writes no sink's lines. Called
    // at most once, on the calling thread.
    std::function<std::shared_ptr<download_sink>()> make_sink;
    std::string address;  // the receiver's IPv4 address, dotted
    bool is_server = false;
    QoSSettings qos;            // only max_latency is filled
    int32_t request_value = 0;  // handed on, not read by the server
    int32_t kind = 0;           // 1 progressive play, 2 download
    int32_t bit_rate = 0;       // bit/s for progressive play; 0 names none
    int32_t option = 0;         // handed on, not read by the server
  };

  struct download_request_reply {
    std::string address;       // the redirect target, with error 6
    uint16_t max_latency = 0;  // ms
    int32_t kind = 0;
    int32_t max_packet_rate = 0;  // the source's packet-rate code
    int32_t reserved = 0;
    uint64_t file_size = 0;
    uint32_t duration_ms = 0;
    bool transport_stream = false;  // played as an indexed transport stream
    uint16_t interval = 0;          // the index interval, 0 without an index
  };

  virtual download_acceptor_error on_download_request(const download_request_info& info,
                                                      download_request_reply& reply) = 0;
  virtual void on_download_accepted(std::shared_ptr<download_sink> sink) = 0;
  virtual bool download_source_exist(const std::string& path) = 0;

 protected:
  // Never deleted through this interface.
  ~download_acceptor_handler() = default;
};

#endif
