/*
 * Builds the refresh page with which an action passes its outcome to another page as a query
 * parameter.
 */
#include "web/html_reply.h"

#include "http/http_tools.h"

std::string html_reply::refresh_with(const std::string& url, const std::string& name,
                                     const std::string& message) {
  // Just the message is escaped; url and name enter the attribute as they are, so they must hold
  // no quotes.
  return "<html><head><meta http-equiv=\"refresh\" content=\"0;url=" + url + "?" + name + "=" +
         http_tools::escape(message) + "\"></head></html>";
}
