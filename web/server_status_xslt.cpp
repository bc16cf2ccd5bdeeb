/*
 * Serves a constant XSL style sheet that the browser applies to the status document. Its two loops
 * select ServerInfo/ServerStat and ServerInfo/ServerInterface and read the children Name, Value,
 * UDP and Interface. Those names must match the ones server_status_xml writes, or rows and cells
 * come out empty.
 */
#include "web/server_status_xslt.h"

#include "web/page_texts.h"

namespace {

// Values reach the page through value-of only, so whatever the document holds is text.
// Built on first use: the style element is a constant of another file.
std::string style_sheet() {
  // The sheet is itself XML, so empty tags such as br are closed and the inserted style element
  // has to be well formed too.
  return "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n"
         "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">\n"
         "<xsl:template match=\"/\">\n"
         "<html><head>\n" +
         R_VORN_STATS_TABLE_CSS +
         "</head>\n"
         "<body><center><br /><b>Relaykeeper Status</b><br /><br />\n"
         "<table border=\"1\" cellpadding=\"3\">\n"
         "<xsl:for-each select=\"ServerInfo/ServerStat\">\n"
         "<tr><th align=\"center\"><xsl:value-of select=\"Name\"/></th>"
         "<td align=\"center\"><xsl:value-of select=\"Value\"/></td></tr>\n"
         "</xsl:for-each>\n"
         "</table>\n"
         "<br /><br /><hr /><br /><b>Available Interfaces</b><br /><br />\n"
         "<table border=\"1\" cellpadding=\"3\">\n"
         "<tr><th align=\"center\">Name</th><th align=\"center\">UDP</th>"
         "<th align=\"center\">Interface</th></tr>\n"
         "<xsl:for-each select=\"ServerInfo/ServerInterface\">\n"
         "<tr><td align=\"center\"><xsl:value-of select=\"Name\"/></td>"
         "<td align=\"center\"><xsl:value-of select=\"UDP\"/></td>"
         "<td align=\"center\"><xsl:value-of select=\"Interface\"/></td></tr>\n"
         "</xsl:for-each>\n"
         "</table>\n"
         "</center></body></html>\n"
         "</xsl:template>\n"
         "</xsl:stylesheet>\n";
}

}  // namespace

bool server_status_xslt::operator()(html_get_params&, std::string& content) {
  // Initialised once by the first request, even with several threads calling. At namespace scope
  // it could run before the style constant is constructed, as the order between source files is
  // not fixed.
  static const std::string text = style_sheet();
  content = text;
  return true;
}
