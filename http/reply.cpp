/*
 * Turns a reply into the bytes of an HTTP/1.1 response and builds ready-made replies for bare
 * statuses. One table supplies both the status line and the wording of the HTML body, so the two
 * agree even for a status it does not hold. Serialising copies no text: the result is a list of
 * buffers pointing into the reply and into constants.
 */
#include "http/reply.h"

#include <iterator>

namespace {

// The reason goes into the HTML page; the line is sent as it stands, its CRLF included.
struct status_line {
  reply::status_type status;
  const char* reason;
  const char* line;
};

// The 500 row comes first: unknown statuses fall back to it.
const status_line kLines[] = {
    {reply::internal_server_error, "Internal Server Error",
     "HTTP/1.1 500 Internal Server Error\r\n"},
    {reply::ok, "OK", "HTTP/1.1 200 OK\r\n"},
    {reply::created, "Created", "HTTP/1.1 201 Created\r\n"},
    {reply::accepted, "Accepted", "HTTP/1.1 202 Accepted\r\n"},
    {reply::no_content, "No Content", "HTTP/1.1 204 No Content\r\n"},
    {reply::multiple_choices, "Multiple Choices", "HTTP/1.1 300 Multiple Choices\r\n"},
    {reply::moved_permanently, "Moved Permanently", "HTTP/1.1 301 Moved Permanently\r\n"},
    {reply::moved_temporarily, "Moved Temporarily", "HTTP/1.1 302 Moved Temporarily\r\n"},
    {reply::not_modified, "Not Modified", "HTTP/1.1 304 Not Modified\r\n"},
    {reply::bad_request, "Bad Request", "HTTP/1.1 400 Bad Request\r\n"},
    {reply::unauthorized, "Unauthorized", "HTTP/1.1 401 Unauthorized\r\n"},
    {reply::forbidden, "Forbidden", "HTTP/1.1 403 Forbidden\r\n"},
    {reply::not_found, "Not Found", "HTTP/1.1 404 Not Found\r\n"},
    {reply::too_many_requests, "Too Many Requests", "HTTP/1.1 429 Too Many Requests\r\n"},
    {reply::not_implemented, "Not Implemented", "HTTP/1.1 501 Not Implemented\r\n"},
    {reply::bad_gateway, "Bad Gateway", "HTTP/1.1 502 Bad Gateway\r\n"},
    {reply::service_unavailable, "Service Unavailable", "HTTP/1.1 503 Service Unavailable\r\n"},
};

const status_line& line_of(reply::status_type status) {
  for (const status_line& row : kLines) {
    if (row.status == status) return row;
  }
  return kLines[0];
}

// Character arrays rather than string literals, since a buffer over a literal would also send its
// terminating zero.
const char kNameValueSeparator[] = {':', ' '};
const char kCrlf[] = {'\r', '\n'};

}  // namespace

namespace status_strings {

boost::asio::const_buffer to_buffer(reply::status_type status) {
  const char* line = line_of(status).line;
  return boost::asio::buffer(line, std::char_traits<char>::length(line));
}

}  // namespace status_strings

namespace stock_replies {

// An ok status gets an empty body, as there is no error to show. The number printed comes from the
// row found, so an unknown status reads "500 Internal Server Error".
std::string to_string(reply::status_type status) {
  const status_line& row = line_of(status);
  if (row.status == reply::ok) return std::string();
  const std::string reason = row.reason;
  return "<html><head><title>" + reason + "</title></head><body><h1>" +
         std::to_string(static_cast<int>(row.status)) + " " + reason + "</h1></body></html>";
}

}  // namespace stock_replies

// The buffers refer to this reply's header strings and content, so the reply must stay alive and
// unchanged until the write has finished.
std::vector<boost::asio::const_buffer> reply::to_buffers() const {
  std::vector<boost::asio::const_buffer> buffers;
  // Status line, blank line and content make 3, and each header adds 4: three headers need 15
  // buffers.
  buffers.reserve(3 + 4 * headers.size());
  buffers.push_back(status_strings::to_buffer(status));
  for (const header& h : headers) {
    buffers.push_back(boost::asio::buffer(h.name));
    buffers.push_back(boost::asio::buffer(kNameValueSeparator));
    buffers.push_back(boost::asio::buffer(h.value));
    buffers.push_back(boost::asio::buffer(kCrlf));
  }
  // The empty line that separates the headers from the body; it is needed even when there are no
  // headers.
  buffers.push_back(boost::asio::buffer(kCrlf));
  buffers.push_back(boost::asio::buffer(content));
  return buffers;
}

reply reply::stock_reply(status_type status, bool keep_alive) {
  reply rep;
  rep.status = status;
  rep.keep_alive = keep_alive;
  rep.content = stock_replies::to_string(status);
  // The length is taken from the finished content, so the body has to be set before the headers.
  rep.headers = {{"Content-Length", std::to_string(rep.content.size())},
                 {"Content-Type", "text/html"},
                 {"Cache-Control", "no-store"}};
  return rep;
}
