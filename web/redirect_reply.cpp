/*
 * Joins the page from its parts; a delay of 0 reloads at once.
 */
#include "web/redirect_reply.h"

redirect_reply::redirect_reply(const std::string& url, int seconds, const std::string& body) {
  m_text = "<html><head><meta http-equiv=\"refresh\" content=\"" + std::to_string(seconds) +
           ";url=" + url + "\"></head><body>" + body + "</body></html>";
}
