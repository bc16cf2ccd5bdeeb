/*
 * Renders the operator events as one page. Each request asks the events log for its entries,
 * writes one line of time and text for each, and closes with a button that loads the clearing
 * page.
 */
#include "web/events_log_resource.h"

#include <boost/date_time/posix_time/posix_time.hpp>

#include "core/events_log.h"
#include "web/web_text.h"

bool events_log_resource::operator()(html_get_params&, std::string& content) {
  content =
      "<html><head><link rel=\"stylesheet\" type=\"text/css\" href=\"/normal_ws.css\" />"
      "</head>\n<body><center><br /><b>Events Log</b><br /><br />\n"
      "<textarea readonly=\"readonly\" rows=\"20\" cols=\"100\">";
  for (const events_log::event& event : events_log::instance()->get_events()) {
    const boost::posix_time::ptime& time = event.first;
    // total_seconds leaves out the fraction of a second, which to_simple_string would otherwise
    // print: 12:00:05.250 is rebuilt as 12:00:05.
    const boost::posix_time::ptime whole_second(
        time.date(), boost::posix_time::seconds(time.time_of_day().total_seconds()));
    // The texts are the program's own, but the text area ends at the first "</textarea".
    content += boost::posix_time::to_simple_string(whole_second) + " - " +
               web_text::html_escape(event.second) + "\n";
  }
  content +=
      "</textarea><br /><br />\n"
      "<input type=\"button\" value=\"Clear\" "
      "onclick=\"window.location='/vorn/clear_events_log.htm'\" />\n"
      "</center></body></html>\n";
  return true;
}
