#ifndef RELAYKEEPER_WEB_WEB_TEXT_H
#define RELAYKEEPER_WEB_WEB_TEXT_H

#include <string>

// Text helpers of the administration pages. Ids and addresses come from clients and forms
// and may hold any bytes; these keep such text from breaking a page, an XML or JSON reply
// or the configuration file. No state; callable from any thread.
class web_text {
 public:
  // True when text is UTF-8 of characters that XML 1.0 allows (tab, line feed and carriage
  // return being the only control characters), so it can be written to an XML or JSON
  // document as it is.
  static bool is_clean(const std::string& text);

  // text with every byte sequence that is_clean refuses replaced by U+FFFD.
  static std::string clean(const std::string& text);

  // clean(text) with "&", "<", ">", the apostrophe and the double quote written as
  // character references, for HTML text and attribute values.
  static std::string html_escape(const std::string& text);

  // A percent-encoded URL parameter that is also safe inside an apostrophe-quoted
  // JavaScript string: http_tools::escape keeps the apostrophe, this encodes it too.
  static std::string url_param(const std::string& text);

 private:
  // The length of the allowed character that starts text[at], or 0 when there is none.
  static std::size_t allowed_at(const std::string& text, std::size_t at);
};

#endif
