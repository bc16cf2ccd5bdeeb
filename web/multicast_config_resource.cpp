/*
 * Shows the multicast outputs and the form for a new one. Each request fetches the list from the
 * server again, then builds the page from top to bottom: the notes carried by the request, the
 * table or a line saying that there is none, and the fixed form. Changes happen on other pages,
 * which the form and the Remove buttons load.
 */
#include "web/multicast_config_resource.h"

#include <vector>

#include "http/html_get_params.h"
#include "server/server_interface.h"
#include "web/page_notes.h"
#include "web/page_texts.h"
#include "web/web_text.h"

namespace {

// The id is encoded twice in different ways: html_escape for the visible cell, and url_param for
// the address that sits inside a script string inside an attribute.
std::string stream_row(const server_multicast_info& stream) {
  const std::string id = stream.id.to_string();
  const std::string cell = "<td class=\"streams\" align=\"center\">";
  return "<tr class=\"streams\">" + cell + web_text::html_escape(id) + "</td>" + cell +
         web_text::html_escape(stream.address) + "</td>" + cell + std::to_string(stream.port) +
         "</td>" + cell + std::to_string(stream.ttl) + "</td>" + cell +
         (stream.active ? "active" : "pending") + "</td>" + cell +
         "<input type=\"button\" class=\"streams\" value=\"Remove\" "
         "onclick=\"window.location='/vorn/remove_multicast.htm?id=" +
         web_text::url_param(id) + "'\" /></td></tr>\n";
}

}  // namespace

bool multicast_config_resource::operator()(html_get_params& params, std::string& content) {
  std::vector<server_multicast_info> streams;
  m_server->list_multicast_streams(streams);

  content =
      "<html><head><link rel=\"stylesheet\" type=\"text/css\" href=\"/normal_ws.css\" />\n" +
      R_VORN_STREAMS_TABLE_CSS + "</head><body><center><br />";
  content += page_notes::of(params);
  if (streams.empty()) {
    content += "<b>No multicasts are configured.</b><br /><br />";
  } else {
    content +=
        "<b>Configured multicasts</b><br /><br />\n<table class=\"streams\">\n"
        "<tr class=\"streams\">";
    // The titles follow the order of the cells in stream_row, so a new column must be added in
    // both places; the empty sixth title stands above the Remove buttons.
    for (const char* title : {"Stream ID", "IP", "Port", "TTL", "Status", ""}) {
      content += std::string("<th class=\"streams\" align=\"center\">") + title + "</th>";
    }
    content += "</tr>\n";
    for (const server_multicast_info& stream : streams) content += stream_row(stream);
    content += "</table><br />";
  }
  content += R_VORN_MULTICAST_CONFIG_HTML;
  content += "</body></html>";
  return true;
}
