/*
 * Produces the style sheet that draws the clients document, built anew for each request because
 * the server's current sources and the local interface choice are written into it. The resulting
 * page shows errors, then messages, then the client table or a line saying there are none, then a
 * Refresh button. The full list also gets the form for a new local output, whose field names must
 * match the parameters add_ts_client_resource reads.
 */
#include "web/clients_xslt.h"

#include <vector>

#include "server/server_interface.h"
#include "web/local_interfaces.h"
#include "web/local_source_select_script.h"
#include "web/page_texts.h"

// Document values reach the page through value-of, or inside attribute values as the
// encoded ids (letters, digits, "%", "-", ".", "_"), so whatever the document holds is text.
bool clients_xslt::operator()(html_get_params&, std::string& content) {
  std::vector<server_stream_info> sources;
  // Asked on each request: a text kept from the first one, as the statistics style sheet is, would
  // go on offering the sources of that moment.
  m_server->list_sources(sources);
  bool has_sources = false;
  // has_sources is an output of this call, so the call has to come before the choice of the load
  // handler below. "id" is the name under which the add action looks up the stream.
  const std::string script = local_source_select_script(sources, "id", has_sources);
  // With sources the page opens on the list of existing ones, without any on the field for a
  // custom one. 'source_selection' is the id of the empty div in the form's "Stream ID" row; the
  // two must be renamed together.
  const std::string on_load = has_sources ? "show_existing_sources('source_selection')"
                                          : "show_custom_source('source_selection', false)";

  // The presence of source_id decides three things: the heading, whether Refresh keeps the stream
  // in its link, and whether the form is shown. Braces in the onclick attributes insert the
  // encoded ids: {ID_ESCAPED} is read from the Client of the current loop step,
  // {ClientsInfo/@source_id_escaped} from the document root. The form names no method, so the
  // browser sends its fields as URL parameters. Its TTL starts at 1, the value the action also
  // falls back to. Neighbouring literals are joined before any "+", so text inserted between them
  // needs a "+" on both sides.
  content =
      "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n"
      "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">\n"
      "<xsl:template match=\"/\">\n"
      "<html><head>\n"
      "<link rel=\"stylesheet\" type=\"text/css\" href=\"/normal_ws.css\" />\n" +
      R_VORN_CLIENTS_TABLE_CSS + script +
      "</head>\n"
      "<body onload=\"" +
      on_load +
      "\"><center><br />\n"
      "<xsl:for-each select=\"ClientsInfo/UserError\">"
      "<font color=\"red\"><xsl:value-of select=\".\"/></font><br /></xsl:for-each>\n"
      "<xsl:if test=\"ClientsInfo/UserError\"><br /></xsl:if>\n"
      "<xsl:for-each select=\"ClientsInfo/UserMessage\">"
      "<xsl:value-of select=\".\"/><br /></xsl:for-each>\n"
      "<xsl:if test=\"ClientsInfo/UserMessage\"><br /></xsl:if>\n"
      "<xsl:choose>\n"
      "<xsl:when test=\"not(ClientsInfo/Client)\">\n"
      "<xsl:choose>\n"
      "<xsl:when test=\"ClientsInfo/@source_id\"><b>There are no clients connected to '</b>"
      "<xsl:value-of select=\"ClientsInfo/@source_id\"/><b>'.</b></xsl:when>\n"
      "<xsl:otherwise><b>There are no clients connected to the relaykeeper.</b></xsl:otherwise>\n"
      "</xsl:choose>\n"
      "<br /><br />\n"
      "</xsl:when>\n"
      "<xsl:otherwise>\n"
      "<xsl:choose>\n"
      "<xsl:when test=\"ClientsInfo/@source_id\"><b>Clients connected to '</b>"
      "<xsl:value-of select=\"ClientsInfo/@source_id\"/><b>'</b></xsl:when>\n"
      "<xsl:otherwise><b>Clients List</b></xsl:otherwise>\n"
      "</xsl:choose>\n"
      "<br /><br />\n"
      "<table class=\"clients\">\n"
      "<tr class=\"clients\"><th class=\"clients\" align=\"center\">ID</th>"
      "<th class=\"clients\" align=\"center\">IP</th>"
      "<th class=\"clients\" align=\"center\">Port</th>"
      "<th class=\"clients\" align=\"center\">QoS</th>"
      "<th class=\"clients\" align=\"center\">Up Time</th>"
      "<th class=\"clients\" align=\"center\">Stream</th>"
      "<th class=\"clients\" align=\"center\">Statistics</th></tr>\n"
      "<xsl:for-each select=\"ClientsInfo/Client\">\n"
      "<tr class=\"clients\">"
      "<td class=\"clients\" align=\"center\"><xsl:value-of select=\"ID\"/></td>"
      "<td class=\"clients\" align=\"center\"><xsl:value-of select=\"IP\"/></td>"
      "<td class=\"clients\" align=\"center\"><xsl:value-of select=\"Port\"/></td>"
      "<td class=\"clients\" align=\"center\"><xsl:value-of select=\"QoS\"/></td>"
      "<td class=\"clients\" align=\"center\"><xsl:value-of select=\"UpTime\"/></td>"
      "<td class=\"clients\" align=\"center\"><xsl:value-of select=\"Stream\"/></td>"
      "<td class=\"clients\" align=\"center\"><input type=\"button\" class=\"clients\" "
      "value=\"Stats\" onclick=\"window.location='/vorn/clients_stats.xml?id={ID_ESCAPED}'\" />"
      "</td></tr>\n"
      "</xsl:for-each>\n"
      "</table><br />\n"
      "</xsl:otherwise>\n"
      "</xsl:choose>\n"
      "<div id=\"clients_bottom_menu\" align=\"center\">"
      "<xsl:choose>\n"
      "<xsl:when test=\"ClientsInfo/@source_id\"><input type=\"button\" value=\"Refresh\" "
      "onclick=\"window.location='/vorn/clients.xml?id={ClientsInfo/@source_id_escaped}'\" />"
      "</xsl:when>\n"
      "<xsl:otherwise><input type=\"button\" value=\"Refresh\" "
      "onclick=\"window.location='/vorn/clients.xml'\" /></xsl:otherwise>\n"
      "</xsl:choose>"
      "</div>\n"
      "<hr /><br />\n"
      "<xsl:if test=\"not(ClientsInfo/@source_id)\">\n"
      "<b>Add Local Output</b><br /><br />\n"
      "<div id=\"clients_bottom_menu\" align=\"center\">"
      "<form action=\"/vorn/add_ts_client.htm\">\n"
      "<table>\n"
      "<tr><td>Stream ID</td><td colspan=\"3\"><div id=\"source_selection\"></div></td></tr>\n"
      "<tr><td>Address</td><td><input type=\"text\" name=\"addr\" /></td>"
      "<td>TTL</td><td><input type=\"text\" name=\"ttl\" size=\"1\" value=\"1\" /></td></tr>\n"
      "<tr><td>Port</td><td colspan=\"3\"><input type=\"text\" name=\"port\" /></td></tr>\n"
      "<tr><td>Local IP</td><td colspan=\"3\">" +
      local_interface_select() +
      "</td></tr>\n"
      "<tr><td></td><td colspan=\"3\"><input type=\"submit\" value=\"Add TS Client\" /></td>"
      "</tr>\n"
      "</table>\n"
      "</form></div>\n"
      "</xsl:if>\n"
      "</center></body></html>\n"
      "</xsl:template>\n"
      "</xsl:stylesheet>\n";
  // Having no sources or no clients is not a failure: the style sheet is complete either way.
  return true;
}
