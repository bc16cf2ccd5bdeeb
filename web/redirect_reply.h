#ifndef RELAYKEEPER_WEB_REDIRECT_REPLY_H
#define RELAYKEEPER_WEB_REDIRECT_REPLY_H

#include <string>

#include "web/html_reply.h"

// A page that shows body and loads url after the given seconds. Both go in unchanged: the
// callers pass fixed paths and texts of their own.
class redirect_reply : public html_reply {
 public:
  redirect_reply(const std::string& url, int seconds, const std::string& body);
};

#endif
