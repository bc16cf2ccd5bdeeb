#ifndef RELAYKEEPER_HTTP_REQUEST_PARSER_H
#define RELAYKEEPER_HTTP_REQUEST_PARSER_H

#include <boost/logic/tribool.hpp>

struct request;

// Reads a request head one byte at a time. Only the methods "GET" and "POST" ever complete;
// the head of any other method is taken in and then waited on until the connection gives up.
// The body of a POST is not the parser's: the connection reads it after the head.
//
// Owned by one connection and used only on the HTTP server thread.
class request_parser {
 public:
  request_parser() = default;

  // Back to the start of a request line; the request itself is the caller's to clear.
  void reset();

  // true: the head is complete; false: the request is bad; indeterminate: more bytes are
  // needed. After true or false no more bytes until reset.
  boost::logic::tribool consume(request& req, char input);

  static bool is_char(int c);
  static bool is_ctl(int c);
  static bool is_tspecial(int c);
  static bool is_digit(int c);

 private:
  static bool is_token(int c) { return is_char(c) && !is_ctl(c) && !is_tspecial(c); }

  enum state {
    method_start = 1,
    method,
    uri,
    http_version_h,
    http_version_t_1,
    http_version_t_2,
    http_version_p,
    http_version_slash,
    http_version_major_start,
    http_version_major,
    http_version_minor_start,
    http_version_minor,
    expecting_newline_1,
    header_line_start,
    header_lws,
    header_name,
    space_before_header_value,
    header_value,
    expecting_newline_2,
    expecting_newline_3,
    after_head,
    line_after_head,
    rest_of_line,
    closed
  } m_state = method_start;
};

#endif
