#ifndef RELAYKEEPER_WEB_REDIRECT_MESSAGE_REPLY_H
#define RELAYKEEPER_WEB_REDIRECT_MESSAGE_REPLY_H

#include <string>

#include "web/html_reply.h"

// As redirect_error_reply, with the message as the parameter "msg", shown as a plain line.
class redirect_message_reply : public html_reply {
 public:
  redirect_message_reply(const std::string& url, const std::string& message);
};

#endif
