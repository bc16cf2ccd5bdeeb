#ifndef RELAYKEEPER_WEB_HTML_REPLY_H
#define RELAYKEEPER_WEB_HTML_REPLY_H

#include <string>

// A generated page with which an action answers; the subclasses build the text in their
// constructors. A plain value, used on the thread that made it.
class html_reply {
 public:
  virtual ~html_reply() = default;

  std::string text() const { return m_text; }

 protected:
  html_reply() = default;

  // The refresh page that at once loads url + "?" + name + "=" + the message percent-encoded.
  static std::string refresh_with(const std::string& url, const std::string& name,
                                  const std::string& message);

  std::string m_text;
};

#endif
