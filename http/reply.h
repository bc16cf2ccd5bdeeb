#ifndef RELAYKEEPER_HTTP_REPLY_H
#define RELAYKEEPER_HTTP_REPLY_H

#include <string>
#include <vector>

#include <boost/asio/buffer.hpp>

#include "http/header.h"

// One reply: status line, headers in order, body. keep_alive tells the connection to read
// another request once the reply is written. Owned by one connection, used on the HTTP
// server thread; the status lines and stock pages are constant tables, readable anywhere.
struct reply {
  // The numeric HTTP status. Any other value may be held too (an API call returns a plain
  // number); it goes out with the 500 status line.
  enum status_type : int {
    ok = 200,
    created = 201,
    accepted = 202,
    no_content = 204,
    multiple_choices = 300,
    moved_permanently = 301,
    moved_temporarily = 302,
    not_modified = 304,
    bad_request = 400,
    unauthorized = 401,
    forbidden = 403,
    not_found = 404,
    too_many_requests = 429,
    internal_server_error = 500,
    not_implemented = 501,
    bad_gateway = 502,
    service_unavailable = 503
  };

  status_type status = ok;
  std::vector<header> headers;
  std::string content;
  bool keep_alive = false;

  // Buffers that point into this reply and the static status lines: the reply must stay
  // alive and unchanged until the write that uses them completes.
  std::vector<boost::asio::const_buffer> to_buffers() const;

  // The stock error page of status with Content-Length, Content-Type and Cache-Control.
  static reply stock_reply(status_type status, bool keep_alive);
};

namespace status_strings {
// The status line of status, carriage return and line feed included.
boost::asio::const_buffer to_buffer(reply::status_type status);
}

namespace stock_replies {
// The one-line HTML page of status; empty for 200.
std::string to_string(reply::status_type status);
}

#endif
