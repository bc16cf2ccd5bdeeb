/*
 * Holds the site's fixed pages and style sheets as constant strings, built at program start and
 * not changed afterwards. The main page is a frame around the menu, title and info pages, and the
 * menu's links load their pages into its largest frame. Some style sheets are texts of their own
 * that pages link to; others carry their style element and are pasted into a page. No string here
 * is built from another one, but static initialisers elsewhere must not use them, as they may run
 * earlier.
 */
#include "web/page_texts.h"

#include "web/logo_image.h"

namespace {

// A character array needs no construction at run time, so it is ready before the strings below are
// built. It is also why they start with std::string: two character arrays cannot be joined with a
// plus sign.
const char kCopyright[] = "Copyright (c) Vorn Systems. All rights reserved.";

// The table, cell and button rules shared by the clients and streams tables.
std::string class_table_css(const std::string& name) {
  // The class is attached to each tag, so the rules reach just the elements that carry it: for
  // "clients", c is ".clients" and the first rule selects table.clients, td.clients and
  // th.clients. Cells and buttons must therefore repeat the class themselves; setting it on the
  // table is not enough.
  const std::string c = "." + name;
  return "<style type=\"text/css\">\n"
         "table" +
         c + ", td" + c + ", th" + c +
         " { border: 1px solid; border-collapse: collapse; font-family: Arial, Helvetica, "
         "sans-serif; font-size: 9pt; }\n"
         "td" +
         c + ", th" + c +
         " { padding: 2px 4px; }\n"
         "th" +
         c +
         " { background-color: #dddddd; }\n"
         "input" +
         c + ", button" + c +
         " { height: 20px; border: 1px outset; font-family: Arial, Helvetica, sans-serif; "
         "font-size: 9pt; }\n"
         "input" +
         c + ":hover, button" + c +
         ":hover { background-color: #E8E8E8; border-color: #808080; }\n"
         "input" +
         c + ":active, button" + c +
         ":active { border-style: inset; }\n"
         "</style>\n";
}

}  // namespace

// The frame names serve as link targets: the menu opens its pages in "view", which starts out with
// info.htm, and a renamed frame would send them to a new window. The relative addresses work
// because html_interface registers this page, its frames and logo.png all at the root.
const std::string R_VORN_MAIN_HTML =
    std::string("<!-- ") + kCopyright +
    " -->\n"
    "<html><head><title>Vorn Relaykeeper</title></head>\n"
    "<body style=\"color: black; background-color: white; margin: 0; height: 100%;\">\n"
    "<div style=\"position: absolute; left: 0; top: 0; width: 215px; height: 100%; "
    "border-right: 2px solid black;\">\n"
    "<a href=\"/\" target=\"_top\"><img src=\"logo.png\" alt=\"\" border=\"0\" /></a>\n"
    "<iframe name=\"menu\" src=\"menu.htm\" width=\"100%\" height=\"88%\" "
    "frameborder=\"0\"></iframe>\n"
    "</div>\n"
    "<table style=\"position: absolute; left: 216px; top: 0; right: 0; height: 100%; "
    "width: calc(100% - 216px);\" cellspacing=\"0\" cellpadding=\"0\" border=\"0\">\n"
    "<tr style=\"height: 70px;\"><td style=\"border-bottom: 2px solid black;\">"
    "<iframe name=\"top\" src=\"title.htm\" width=\"100%\" height=\"70\" scrolling=\"no\" "
    "frameborder=\"0\"></iframe></td></tr>\n"
    "<tr><td><iframe name=\"view\" src=\"info.htm\" width=\"100%\" height=\"100%\" "
    "scrolling=\"auto\" frameborder=\"0\"></iframe></td></tr>\n"
    "</table>\n"
    "</body></html>\n";

// The width and height of the image equal the 50 by 21 pixels that logo_image draws, so the
// browser does not scale it; change them together. The classes header2 and header4 come from
// R_VORN_NORMAL_WS_CSS.
const std::string R_VORN_TITLE_HTML =
    std::string(
        "<html><head><link rel=\"stylesheet\" type=\"text/css\" href=\"normal_ws.css\" />"
        "</head>\n<body style=\"background-color: #e0e0ff;\">\n"
        "<div style=\"position: absolute; right: 8px; top: 20px;\"><b>Powered by</b> "
        "<a href=\"http://www.vorn.example/\" target=\"_blank\">"
        "<img src=\"vorn.png\" width=\"50\" height=\"21\" alt=\"Vorn\" border=\"0\" />"
        "</a></div>\n"
        "<center><div style=\"width: 50%;\">"
        "<b class=\"header2\">Vorn Relaykeeper Administration</b><br />\n"
        "<span class=\"header4\">") +
    kCopyright + "</span></div></center>\n</body></html>\n";

// The %1% marks a place for further text below the heading. Whoever serves the page has to replace
// it, or the browser shows the mark itself.
const std::string R_VORN_INFO_HTML =
    "<html><head><link rel=\"stylesheet\" type=\"text/css\" href=\"normal_ws.css\" /></head>\n"
    "<body><center><h3><b>Welcome to Vorn Relaykeeper administrator</b></h3><br />%1%"
    "</center></body></html>\n";

// The menu comes in three pieces. This one leaves the html, body and div elements open and
// R_VORN_MENU_HTML_END closes them, so they form a page only when joined in that order.
const std::string R_VORN_MENU_HTML_START =
    "<html><head><link rel=\"stylesheet\" type=\"text/css\" href=\"normal_ws.css\" /></head>\n"
    "<body><hr /><h3>Relaykeeper Commands</h3><h5>Choose a command from the list below</h5>"
    "<hr />\n<div id=\"menu\">\n"
    "<p><a href=\"/vorn/status.xml\" target=\"view\">Server Status</a></p>\n"
    "<p><a href=\"/vorn/clients.xml\" target=\"view\">Out Streams</a></p>\n"
    "<p><a href=\"/vorn/multicast_configuration.htm\" target=\"view\">Multicasts</a></p>\n";

// A complete paragraph by itself, so the menu stays well-formed whether or not this piece is put
// in.
const std::string R_VORN_MENU_CONFIG_HTML =
    "<p><a href=\"/vorn/configuration.htm\" target=\"view\">Configuration</a></p>\n";

const std::string R_VORN_MENU_HTML_END =
    "<p><a href=\"/vorn/events_log.htm\" target=\"view\">Events Log</a></p>\n"
    "<p>&nbsp;</p>\n"
    "<p><a href=\"/vorn/about.htm\" target=\"view\">About...</a></p>\n"
    "</div></body></html>\n";

// Served below /vorn/, so the style sheet needs its leading slash: a relative normal_ws.css would
// be looked for as /vorn/normal_ws.css.
const std::string R_VORN_ABOUT_HTML =
    std::string(
        "<html><head><link rel=\"stylesheet\" type=\"text/css\" href=\"/normal_ws.css\" />"
        "</head>\n<body><center><br /><h3>Vorn Relaykeeper</h3>"
        "<p>Video-on-demand stream server with web administration.</p><p>") +
    kCopyright + "</p></center></body></html>\n";

// Binary data with zero bytes in it, so its length must come from size(); read as a C string it
// would end early.
const std::string R_VORN_LOGO = logo_image::png();

// Served as a style sheet in its own right, hence without a style element around it. The p, td and
// li rule sets the colour and font on those elements directly, so a value on the body alone does
// not change them.
const std::string R_VORN_NORMAL_WS_CSS =
    "body { font-family: Arial, Helvetica, sans-serif; font-size: 9pt; }\n"
    "p, td, li { color: #333333; font-family: Arial, Helvetica, sans-serif; font-size: 9pt; }\n"
    "p, table { margin-left: 10px; }\n"
    "ul { margin-left: 30px; }\n"
    "ol { margin-left: 40px; }\n"
    "a { border: 1px outset; padding: 2px; text-decoration: none; }\n"
    "a:active { border: 2px inset; }\n"
    "h1, .header1 { font-weight: bold; color: #0066CC; font-size: 14pt; }\n"
    "h2, .header2 { font-weight: bold; color: #0066CC; font-size: 12pt; }\n"
    "h3, .header3 { font-weight: bold; color: #0066CC; font-size: 10pt; }\n"
    "h4, .header4 { font-weight: bold; color: #0066CC; font-size: 9pt; }\n"
    "pre { font-family: \"Courier New\", Courier, monospace; font-size: 9pt; color: #0A0A8C; "
    "background-color: #EEEEEE; }\n";

// These rules go by tag and not by class, so a page that links this sheet gets borders on all its
// tables and the same look on all its buttons.
const std::string R_VORN_CONFIG_TABLE_CSS =
    "body, table, td, th { font-family: Arial, Helvetica, sans-serif; font-size: 9pt; }\n"
    "table, td, th { border: 1px solid; border-collapse: collapse; }\n"
    "td, th { padding: 1px 4px; }\n"
    "th { background-color: #dddddd; }\n"
    "input[type=button], input[type=submit], button { height: 20px; border: 1px outset; }\n"
    "input[type=button]:hover, input[type=submit]:hover, button:hover "
    "{ background-color: #E8E8E8; border-color: #808080; }\n"
    "input[type=button]:active, input[type=submit]:active, button:active "
    "{ border-style: inset; }\n";

// Brings its own style element and so belongs in a page's head as it stands. Its rules also go by
// tag and would reach any other table on the same page.
const std::string R_VORN_STATS_TABLE_CSS =
    "<style type=\"text/css\">\n"
    "table, td, th { border: 1px solid; border-collapse: collapse; font-family: Arial, "
    "Helvetica, sans-serif; font-size: 9pt; }\n"
    "td, th { margin: 2px; padding: 2px 8px; }\n"
    "th { background-color: #dddddd; font-weight: normal; }\n"
    "</style>\n";

const std::string R_VORN_CLIENTS_TABLE_CSS = class_table_css("clients");

// The name must match the class "streams" that multicast_config_resource writes on its table,
// cells and buttons; a change on one side alone would lose the styling.
const std::string R_VORN_STREAMS_TABLE_CSS = class_table_css("streams");

// The form names no method, so the browser sends a GET request with the fields id, addr, ttl and
// port in the address. The TTL field starts at 1, which keeps multicast packets within the local
// network. Nothing is checked in the page: empty fields are sent too.
const std::string R_VORN_MULTICAST_CONFIG_HTML =
    "<hr /><br /><b>Configure new multicast</b><br /><br />\n"
    "<form action=\"/vorn/set_multicast.htm\">\n"
    "<table>\n"
    "<tr><td>Stream ID</td><td colspan=\"3\"><input type=\"text\" name=\"id\" size=\"32\" />"
    "</td></tr>\n"
    "<tr><td>Multicast addr.</td><td><input type=\"text\" name=\"addr\" size=\"20\" /></td>"
    "<td>TTL</td><td><input type=\"text\" name=\"ttl\" size=\"1\" value=\"1\" /></td></tr>\n"
    "<tr><td>Multicast port</td><td colspan=\"3\"><input type=\"text\" name=\"port\" "
    "size=\"10\" /></td></tr>\n"
    "</table>\n"
    "<input type=\"submit\" value=\"Save\" />\n"
    "</form>\n";
