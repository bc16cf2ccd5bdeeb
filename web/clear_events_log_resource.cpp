/*
 * Clears the log before it builds the redirect, so the page the browser loads next comes after the
 * clearing.
 */
#include "web/clear_events_log_resource.h"

#include "core/events_log.h"
#include "web/redirect_reply.h"

bool clear_events_log_resource::operator()(html_get_params&, std::string& content) {
  events_log::instance()->clear_events();
  content = redirect_reply("/vorn/events_log.htm", 0, "").text();
  return true;
}
