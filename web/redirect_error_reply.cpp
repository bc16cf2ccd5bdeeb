/*
 * Builds its whole text through refresh_with, under the parameter name "err".
 */
#include "web/redirect_error_reply.h"

redirect_error_reply::redirect_error_reply(const std::string& url, const std::string& message) {
  m_text = refresh_with(url, "err", message);
}
