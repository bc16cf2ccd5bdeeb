/*
 * Differs from redirect_error_reply only in passing "msg" to refresh_with.
 */
#include "web/redirect_message_reply.h"

redirect_message_reply::redirect_message_reply(const std::string& url,
                                               const std::string& message) {
  m_text = refresh_with(url, "msg", message);
}
