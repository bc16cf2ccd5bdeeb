#ifndef RELAYKEEPER_WEB_REDIRECT_ERROR_REPLY_H
#define RELAYKEEPER_WEB_REDIRECT_ERROR_REPLY_H

#include <string>

#include "web/html_reply.h"

// A page that at once loads url with the message, percent-encoded, as the parameter "err",
// which the page at url shows in red.
class redirect_error_reply : public html_reply {
 public:
  redirect_error_reply(const std::string& url, const std::string& message);
};

#endif
