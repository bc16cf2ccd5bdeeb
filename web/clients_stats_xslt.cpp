/*
 * Serves one fixed style sheet, which the browser applies to the clients statistics document. Its
 * template first tests for a ClientStats element: without one it produces only a redirect page,
 * otherwise one table with its buttons per client. Inside a client it loops over whatever child
 * elements there are, so a new group or Stat in the document appears without a change here.
 */
#include "web/clients_stats_xslt.h"

#include "web/page_texts.h"

namespace {

// Values reach the page through value-of, or inside attribute values as the encoded id
// (letters, digits, "%", "-", ".", "_"), so whatever the document holds is text. Built on
// first use: the style element is a constant of another file.
std::string style_sheet() {
  // Braces in an attribute are replaced by the value of the expression in them: for a client whose
  // id is "a b", {@id_escaped} gives a%20b. The plain id must not be used there, since a quote in
  // it would end the script string. The CDATA section lets the script use characters such as "<"
  // and "&" without escaping. Its relative "recovery_histogram.htm" is resolved against the page's
  // own /vorn/ path.
  return "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n"
         "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">\n"
         "<xsl:template match=\"/\">\n"
         "<xsl:choose>\n"
         "<xsl:when test=\"not(ClientsStats/ClientStats)\">\n"
         "<html><head><meta http-equiv=\"refresh\" "
         "content=\"0;url=/vorn/clients.xml?err=Client%20not%20found.\" /></head></html>\n"
         "</xsl:when>\n"
         "<xsl:otherwise>\n"
         "<html><head>\n" +
         R_VORN_STATS_TABLE_CSS +
         "<script type=\"text/javascript\"><![CDATA[\n"
         "function get_recovery_histogram(id_escaped) {\n"
         "  var div = document.getElementById(\"recovery_histogram_div\");\n"
         "  var request;\n"
         "  if (window.XMLHttpRequest) {\n"
         "    request = new XMLHttpRequest();\n"
         "  } else if (window.ActiveXObject) {\n"
         "    request = new ActiveXObject(\"Microsoft.XMLHTTP\");\n"
         "  } else {\n"
         "    div.innerHTML = \"Browser Error\";\n"
         "    return;\n"
         "  }\n"
         "  request.onreadystatechange = function() {\n"
         "    if (request.readyState == 4) div.innerHTML = request.responseText;\n"
         "  };\n"
         "  request.open(\"GET\", \"recovery_histogram.htm?id=\" + id_escaped, true);\n"
         "  request.send(null);\n"
         "}\n"
         "]]></script>\n"
         "</head>\n"
         "<body><center>\n"
         "<xsl:for-each select=\"ClientsStats/ClientStats\">\n"
         "<br /><br />\n"
         "<table>\n"
         "<xsl:for-each select=\"*\">\n"
         "<tr><th align=\"center\"><b><xsl:value-of select=\"name()\"/></b></th><td></td></tr>\n"
         "<xsl:for-each select=\"Stat\">\n"
         "<tr><th align=\"center\"><xsl:value-of select=\"Name\"/></th>"
         "<td align=\"center\"><xsl:value-of select=\"Value\"/></td></tr>\n"
         "</xsl:for-each>\n"
         "</xsl:for-each>\n"
         "</table><br />\n"
         "<input type=\"button\" value=\"Recovery Histogram\" "
         "onclick=\"get_recovery_histogram('{@id_escaped}')\" />\n"
         "<br /><br /><div id=\"recovery_histogram_div\"></div><br /><br />\n"
         "<input type=\"button\" value=\"Refresh\" "
         "onclick=\"window.location='/vorn/clients_stats.xml?id={@id_escaped}'\" />\n"
         "<input type=\"button\" value=\"Disconnect\" "
         "onclick=\"window.location='/vorn/client_disconnect.htm?id={@id_escaped}'\" />\n"
         "</xsl:for-each>\n"
         "</center></body></html>\n"
         "</xsl:otherwise>\n"
         "</xsl:choose>\n"
         "</xsl:template>\n"
         "</xsl:stylesheet>\n";
}

}  // namespace

bool clients_stats_xslt::operator()(html_get_params&, std::string& content) {
  // Built by the first request and kept; later requests only copy it. A namespace-level constant
  // could be built before the CSS text it includes.
  static const std::string text = style_sheet();
  content = text;
  return true;
}
