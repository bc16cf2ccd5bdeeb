/*
 * Recognises a request head with a state machine fed one byte per call. Each byte is checked
 * against the current state, appended to the request where it belongs to a field, and may move
 * m_state on: request line, version, header lines, blank line. Nothing is looked at ahead of time
 * and the state survives between calls, so a head may arrive in pieces of any size. Fields grow by
 * appending, so a new head needs both reset() and an emptied request.
 */
#include "http/request_parser.h"

#include <climits>
#include <cstring>

#include "http/request.h"

namespace {

// The comparison is case-sensitive, so "get" counts as another method and never completes.
bool completes(const std::string& method) { return method == "GET" || method == "POST"; }

// Appends the digit c to a version number; false when the number would no longer fit.
bool add_digit(int& number, int c) {
  const int digit = c - '0';
  // Tested before multiplying, because signed overflow is undefined. With a 32-bit int, 214748364
  // still takes a 7, giving 2147483647, but an 8 makes the limit 214748363 and is refused.
  if (number > (INT_MAX - digit) / 10) return false;
  number = number * 10 + digit;
  return true;
}

}  // namespace

void request_parser::reset() { m_state = method_start; }

bool request_parser::is_char(int c) { return c >= 0 && c <= 127; }

bool request_parser::is_ctl(int c) { return (c >= 0 && c <= 31) || c == 127; }

bool request_parser::is_tspecial(int c) {
  // strchr also finds the terminating NUL of its string, so without the first test a zero byte
  // would count as a separator.
  return c != 0 && std::strchr("()<>@,;:\\\"/[]?={} \t", c) != nullptr;
}

bool request_parser::is_digit(int c) { return c >= '0' && c <= '9'; }

boost::logic::tribool request_parser::consume(request& req, char input) {
  // Plain char may be signed; through unsigned char a byte from 128 up gives the same positive
  // code on every platform.
  const int c = static_cast<unsigned char>(input);
  switch (m_state) {
    case method_start:
      // The first character has a state of its own so that an empty method is refused.
      if (!is_token(c)) return false;
      req.method.push_back(input);
      m_state = method;
      return boost::logic::indeterminate;
    case method:
      if (c == ' ') {
        m_state = uri;
        return boost::logic::indeterminate;
      }
      if (!is_token(c)) return false;
      req.method.push_back(input);
      return boost::logic::indeterminate;
    case uri:
      // One space ends the URI, even an empty one: in "GET  /" the second space does so, and the
      // slash then fails as the "H" of the version. An empty URI before a valid version passes
      // here and is refused by request_handler.
      if (c == ' ') {
        m_state = http_version_h;
        return boost::logic::indeterminate;
      }
      // Only control characters are refused; bytes from 128 up are kept as they came.
      if (is_ctl(c)) return false;
      req.uri.push_back(input);
      return boost::logic::indeterminate;
    case http_version_h:
      if (c != 'H') return false;
      m_state = http_version_t_1;
      return boost::logic::indeterminate;
    case http_version_t_1:
      if (c != 'T') return false;
      m_state = http_version_t_2;
      return boost::logic::indeterminate;
    case http_version_t_2:
      if (c != 'T') return false;
      m_state = http_version_p;
      return boost::logic::indeterminate;
    case http_version_p:
      if (c != 'P') return false;
      m_state = http_version_slash;
      return boost::logic::indeterminate;
    case http_version_slash:
      if (c != '/') return false;
      // add_digit() builds on the value already there, so both numbers must start from zero.
      req.major_version = 0;
      req.minor_version = 0;
      m_state = http_version_major_start;
      return boost::logic::indeterminate;
    case http_version_major_start:
      // At least one digit is required before the dot: "HTTP/.1" is refused.
      if (!is_digit(c) || !add_digit(req.major_version, c)) return false;
      m_state = http_version_major;
      return boost::logic::indeterminate;
    case http_version_major:
      if (c == '.') {
        m_state = http_version_minor_start;
        return boost::logic::indeterminate;
      }
      if (!is_digit(c) || !add_digit(req.major_version, c)) return false;
      return boost::logic::indeterminate;
    case http_version_minor_start:
      if (!is_digit(c) || !add_digit(req.minor_version, c)) return false;
      m_state = http_version_minor;
      return boost::logic::indeterminate;
    case http_version_minor:
      if (c == '\r') {
        m_state = expecting_newline_1;
        return boost::logic::indeterminate;
      }
      if (!is_digit(c) || !add_digit(req.minor_version, c)) return false;
      return boost::logic::indeterminate;
    case expecting_newline_1:
      // A carriage return must be followed by a line feed; neither ends a line alone.
      if (c != '\n') return false;
      m_state = header_line_start;
      return boost::logic::indeterminate;
    case header_line_start:
      if (c == '\r') {
        m_state = expecting_newline_3;
        return boost::logic::indeterminate;
      }
      // A line that starts with a blank continues the header before it. On the first header line
      // there is none to continue, so the blank falls through to the token test and is refused.
      if (!req.headers.empty() && (c == ' ' || c == '\t')) {
        m_state = header_lws;
        return boost::logic::indeterminate;
      }
      if (!is_token(c)) return false;
      req.headers.push_back(header());
      req.headers.back().name.push_back(input);
      m_state = header_name;
      return boost::logic::indeterminate;
    // Leading blanks of a continuation line are dropped and the rest is joined on directly: "a",
    // then a line "  b", gives "ab".
    case header_lws:
      if (c == '\r') {
        m_state = expecting_newline_2;
        return boost::logic::indeterminate;
      }
      if (c == ' ' || c == '\t') return boost::logic::indeterminate;
      if (is_ctl(c)) return false;
      req.headers.back().value.push_back(input);
      m_state = header_value;
      return boost::logic::indeterminate;
    case header_name:
      // The colon must follow the name at once; in "Host :" the space is no token character and
      // the request is refused.
      if (c == ':') {
        m_state = space_before_header_value;
        return boost::logic::indeterminate;
      }
      if (!is_token(c)) return false;
      req.headers.back().name.push_back(input);
      return boost::logic::indeterminate;
    case space_before_header_value:
      // Exactly one space is taken here: "Host:x" is refused, and in "Host:  x" the second space
      // becomes part of the value.
      if (c != ' ') return false;
      m_state = header_value;
      return boost::logic::indeterminate;
    case header_value:
      // A carriage return straight away leaves an empty value, which is accepted.
      if (c == '\r') {
        m_state = expecting_newline_2;
        return boost::logic::indeterminate;
      }
      if (is_ctl(c)) return false;
      req.headers.back().value.push_back(input);
      return boost::logic::indeterminate;
    case expecting_newline_2:
      if (c != '\n') return false;
      m_state = header_line_start;
      return boost::logic::indeterminate;
    case expecting_newline_3:
      if (c != '\n') return false;
      // m_state stays as it is after true, so the parser cannot take the next head until reset().
      if (completes(req.method)) return true;
      m_state = after_head;
      return boost::logic::indeterminate;
    // The head of a method this server does not serve: a line feed, one more line, then
    // nothing. The client is left waiting until it or the connection's time-out gives up.
    case after_head:
      if (c != '\n') return false;
      m_state = line_after_head;
      return boost::logic::indeterminate;
    // Takes one character of any kind, even a line feed, so the line ends at the earliest with the
    // byte after it.
    case line_after_head:
      if (!is_char(c)) return false;
      m_state = rest_of_line;
      return boost::logic::indeterminate;
    case rest_of_line:
      if (c == '\n') {
        m_state = closed;
        return boost::logic::indeterminate;
      }
      if (!is_char(c)) return false;
      return boost::logic::indeterminate;
    case closed:
      return false;
  }
  // Every state returns inside the switch; this line only gives the function a result at its end.
  return false;
}
