/*
 * Checks the bytes an HTTP reply puts on the wire and the content type chosen for a file
 * extension. The reply tests go from the parts to the whole: status lines and stock pages alone,
 * then a stock reply with its headers, then the full buffer sequence. Expected texts are written
 * out literally, so a change of wording, spacing or header order fails here. Two helpers turn Asio
 * buffers, which only refer to memory, into strings that can be compared.
 */
#include "http/reply.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "http/mime_types.h"

namespace {

// Copies by pointer and size, so a zero byte inside the buffer does not end the string.
std::string text_of(const boost::asio::const_buffer& buffer) {
  return std::string(static_cast<const char*>(buffer.data()), buffer.size());
}

std::string joined(const std::vector<boost::asio::const_buffer>& buffers) {
  std::string all;
  for (const auto& b : buffers) all += text_of(b);
  return all;
}

TEST(reply, status_lines_of_every_status_and_unknown_ones) {
  // Codes are plain ints so that the table can also hold 418, 0 and -1, which must all fall back
  // to the 500 line.
  const std::vector<std::pair<int, std::string>> lines = {
      {200, "HTTP/1.1 200 OK\r\n"},
      {201, "HTTP/1.1 201 Created\r\n"},
      {202, "HTTP/1.1 202 Accepted\r\n"},
      {204, "HTTP/1.1 204 No Content\r\n"},
      {300, "HTTP/1.1 300 Multiple Choices\r\n"},
      {301, "HTTP/1.1 301 Moved Permanently\r\n"},
      {302, "HTTP/1.1 302 Moved Temporarily\r\n"},
      {304, "HTTP/1.1 304 Not Modified\r\n"},
      {400, "HTTP/1.1 400 Bad Request\r\n"},
      {401, "HTTP/1.1 401 Unauthorized\r\n"},
      {403, "HTTP/1.1 403 Forbidden\r\n"},
      {404, "HTTP/1.1 404 Not Found\r\n"},
      {429, "HTTP/1.1 429 Too Many Requests\r\n"},
      {500, "HTTP/1.1 500 Internal Server Error\r\n"},
      {501, "HTTP/1.1 501 Not Implemented\r\n"},
      {502, "HTTP/1.1 502 Bad Gateway\r\n"},
      {503, "HTTP/1.1 503 Service Unavailable\r\n"},
      {418, "HTTP/1.1 500 Internal Server Error\r\n"},
      {0, "HTTP/1.1 500 Internal Server Error\r\n"},
      {-1, "HTTP/1.1 500 Internal Server Error\r\n"},
  };
  for (const auto& line : lines) {
    EXPECT_EQ(text_of(status_strings::to_buffer(static_cast<reply::status_type>(line.first))),
              line.second)
        << line.first;
  }
}

TEST(reply, stock_pages) {
  // A 200 has no stock page: its text is empty.
  EXPECT_EQ(stock_replies::to_string(reply::ok), "");
  EXPECT_EQ(stock_replies::to_string(reply::bad_request),
            "<html><head><title>Bad Request</title></head><body><h1>400 Bad Request</h1></body>"
            "</html>");
  EXPECT_EQ(stock_replies::to_string(reply::unauthorized),
            "<html><head><title>Unauthorized</title></head><body><h1>401 Unauthorized</h1>"
            "</body></html>");
  const std::string server_error =
      "<html><head><title>Internal Server Error</title></head><body><h1>500 Internal Server "
      "Error</h1></body></html>";
  EXPECT_EQ(stock_replies::to_string(reply::internal_server_error), server_error);
  // An unknown status gets the 500 page, in step with its status line above.
  EXPECT_EQ(stock_replies::to_string(static_cast<reply::status_type>(418)), server_error);
  EXPECT_EQ(stock_replies::to_string(reply::moved_temporarily),
            "<html><head><title>Moved Temporarily</title></head><body><h1>302 Moved "
            "Temporarily</h1></body></html>");
}

TEST(reply, stock_reply_of_401_keeps_alive_when_asked) {
  const reply rep = reply::stock_reply(reply::unauthorized, true);
  EXPECT_EQ(rep.status, reply::unauthorized);
  EXPECT_TRUE(rep.keep_alive);
  // Asserted, not just expected, because the indexing below needs three headers.
  ASSERT_EQ(rep.headers.size(), 3u);
  EXPECT_EQ(rep.headers[0].name, "Content-Length");
  // The length in bytes of the 401 page, so it must change whenever that page's text does.
  EXPECT_EQ(rep.headers[0].value, "91");
  EXPECT_EQ(rep.headers[1].name, "Content-Type");
  EXPECT_EQ(rep.headers[1].value, "text/html");
  EXPECT_EQ(rep.headers[2].name, "Cache-Control");
  EXPECT_EQ(rep.headers[2].value, "no-store");
  EXPECT_EQ(rep.content, stock_replies::to_string(reply::unauthorized));
  EXPECT_FALSE(reply::stock_reply(reply::bad_request, false).keep_alive);
}

TEST(reply, serialises_status_headers_blank_line_and_body) {
  reply empty;
  const auto three = empty.to_buffers();
  ASSERT_EQ(three.size(), 3u);
  EXPECT_EQ(text_of(three[0]), "HTTP/1.1 200 OK\r\n");
  EXPECT_EQ(text_of(three[1]), "\r\n");
  EXPECT_EQ(text_of(three[2]), "");

  reply rep;
  rep.status = reply::not_found;
  // Each header takes four buffers: name, separator, value and line end. With the status line, the
  // blank line and the body, two headers make 1 + 2 * 4 + 2 = 11. The empty value still keeps its
  // separator and line end.
  rep.headers = {{"A", "1"}, {"Content-Type", ""}};
  // The explicit length keeps the zero byte and the "y" after it; without it the string would stop
  // at "x".
  rep.content = std::string("x\0y", 3);
  const auto buffers = rep.to_buffers();
  ASSERT_EQ(buffers.size(), 11u);
  EXPECT_EQ(joined(buffers),
            std::string("HTTP/1.1 404 Not Found\r\nA: 1\r\nContent-Type: \r\n\r\nx\0y", 51));
  // The buffers point into the reply: no copy was made.
  EXPECT_EQ(buffers[10].data(), rep.content.data());
}

// The whole extension has to match, without a dot: "HTML" and "html." both miss and get
// text/plain, as do the empty and unlisted ones.
TEST(mime_types, extensions_compare_with_case) {
  const std::vector<std::pair<std::string, std::string>> types = {
      {"gif", "image/gif"}, {"htm", "text/html"},    {"html", "text/html"}, {"jpg", "image/jpeg"},
      {"png", "image/png"}, {"csv", "text/csv"},     {"xml", "text/xml"},   {"xsl", "text/xml"},
      {"css", "text/css"},  {"HTML", "text/plain"},  {"PNG", "text/plain"}, {"", "text/plain"},
      {"js", "text/plain"}, {"html.", "text/plain"},
  };
  for (const auto& t : types)
    EXPECT_EQ(mime_types::extension_to_type(t.first), t.second) << t.first;
}

}  // namespace
