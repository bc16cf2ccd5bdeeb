/*
 * Builds the page as one string, from top to bottom: the script, the optional banner and notes,
 * then one table inside one form. operator() takes each section's record from the registry and
 * passes its fields to the row helpers, which turn them into table cells. The helpers and the
 * script are tied together by the field id: makeEditable() unlocks the field and enables the
 * button called id + "Save", and saveConfig() posts the field's value under that same id.
 */
#include "web/config_interface_resource.h"

#include "config/authorization_setting.h"
#include "config/db_setting.h"
#include "config/id_setting.h"
#include "config/limits_setting.h"
#include "config/logging_setting.h"
#include "config/private_interface_setting.h"
#include "config/public_interface_setting.h"
#include "config/qos_setting.h"
#include "config/settings.h"
#include "config/threads_setting.h"
#include "config/vod_setting.h"
#include "config/webserver_setting.h"
#include "server/server_interface.h"
#include "web/config_select_row.h"
#include "web/page_notes.h"
#include "web/web_text.h"

namespace {

// The row's Update button posts its one field through a form made on the spot, so that no
// value, the password least of all, is written into a URL or the browser's history.
const char kHead[] =
    "<html><head><meta http-equiv='Content-Type' content='text/html; charset=utf-8' />\n"
    "<script type='text/javascript'>\n"
    "function makeEditable(id) {\n"
    "  var field = document.getElementById(id);\n"
    "  if (field.type == 'text' || field.type == 'password') {\n"
    "    field.style.border = '1px solid';\n"
    "    field.style.textAlign = 'left';\n"
    "    field.readOnly = false;\n"
    "    field.select();\n"
    "  }\n"
    "  document.getElementById(id + 'Save').disabled = false;\n"
    "}\n"
    "function saveConfig(id) {\n"
    "  var form = document.createElement('form');\n"
    "  form.method = 'post';\n"
    "  form.action = '/vorn/save_configuration.htm';\n"
    "  var field = document.createElement('input');\n"
    "  field.type = 'hidden';\n"
    "  field.name = id;\n"
    "  field.value = document.getElementById(id).value;\n"
    "  form.appendChild(field);\n"
    "  document.body.appendChild(form);\n"
    "  form.submit();\n"
    "}\n"
    "</script>\n"
    "<link rel='stylesheet' type='text/css' href='/config_table_ws.css' />\n"
    "</head><body><br /><br /><center>";

const char kRestartBanner[] =
    "<font color='red' size='+1'>You must restart the relaykeeper for the settings change to "
    "have effect.</font><br><br><br>";

// Opens the form and the table that kPageEnd closes; the rows have to be appended between the two
// for "Update All" to submit their fields.
const char kFormStart[] = "<form action='/vorn/save_configuration.htm' method='post'><table>\n";

// The three empty cells stand for heading, label and field, so that the submit button falls in the
// column of the rows' own Update buttons.
const char kPageEnd[] =
    "<tr><td></td><td></td><td></td><td align='right'><input type='submit' value='Update All' />"
    "</td></tr>\n</table></form></center></body></html>";

// An empty heading still yields a cell, which keeps the label, field and button of the row in
// their columns.
std::string heading_cell(const std::string& heading) {
  return heading.empty() ? "<td></td>" : "<th>" + heading + "</th>";
}

// Whether the browser gives a value back as it was: a text input drops line breaks, and the
// page can show only well-formed text.
bool survives_the_form(const std::string& value) {
  // A value such as "a", line break, "b" would come back from a text input as "ab", so it counts
  // as changed by the form.
  return web_text::is_clean(value) && value.find_first_of("\r\n") == std::string::npos;
}

// The field of a text or password row, shown read-only until a double click. A value the form
// would give back changed is shown disabled: a disabled field is not submitted, so "Update
// All" cannot overwrite it with the changed text.
std::string field_cell(const std::string& type, const std::string& id, const std::string& value) {
  const bool editable = survives_the_form(value);
  // The id serves the script and the name serves the form's own submit, so both carry the same
  // key. A readonly field, unlike a disabled one, is still submitted: "Update All" sends the
  // untouched rows too, with the values they were drawn with.
  return "<td><input type='" + type + "' id='" + id + "' name='" + id + "' value='" +
         web_text::html_escape(value) + "' style='border:none;text-align:center' readonly" +
         (editable ? " ondblclick=\"makeEditable('" + id + "')\"" : std::string(" disabled")) +
         " /></td>";
}

}  // namespace

// The server must not be null, since operator() calls it without a check.
config_interface_resource::config_interface_resource(settings*,
                                                     std::shared_ptr<server_interface> server)
    : m_server(std::move(server)) {}

std::string config_interface_resource::ports_string(const std::vector<uint16_t>& ports) {
  std::string text;
  for (const uint16_t port : ports) {
    // The comma goes in front of each port but the first, which finds text still empty: 80 and 443
    // give "80", then "80,", then "80,443". An empty list gives an empty field.
    if (!text.empty()) text += ",";
    text += std::to_string(port);
  }
  return text;
}

std::string config_interface_resource::text_row(const std::string& heading,
                                                const std::string& label, const std::string& id,
                                                const std::string& value) {
  // Only the value is escaped, inside field_cell(); heading, label and id go into the markup as
  // they are and must be the page's own texts.
  return "<tr>" + heading_cell(heading) + "<td>" + label + "</td>" +
         field_cell("text", id, value) + config_select_row::update_cell(id) + "</tr>\n";
}

std::string config_interface_resource::password_row(const std::string& label,
                                                    const std::string& id) {
  // The field is drawn empty whatever is stored. "Update All" therefore submits an empty password,
  // which the save page takes as no change.
  return "<tr>" + heading_cell("") + "<td>" + label + "</td>" + field_cell("password", id, "") +
         config_select_row::update_cell(id) + "</tr>\n";
}

std::string config_interface_resource::allow_row(int32_t allow) {
  // The option values are the stored numbers themselves, where 3 is streaming (1) plus download
  // (2).
  return config_select_row("VOD", "Allow", "vod.allow")
      .add_option("0", "None", allow == 0)
      .add_option("1", "Streaming", allow == 1)
      .add_option("2", "Download", allow == 2)
      .add_option("3", "Streaming+Download", allow == 3)
      .html();
}

std::string config_interface_resource::level_row(int32_t level) {
  config_select_row row("Logging", "Level", "log.level");
  // These two levels lie below the range of the names array, so they are added by hand before the
  // loop.
  row.add_option("-1", "None", level == -1).add_option("0", "All", level == 0);
  const char* const names[] = {"Debug", "Info", "Warning", "Error", "Fatal"};
  for (int32_t value = 1; value <= 5; ++value) {
    // The names begin at level 1, hence the index value - 1: level 3 picks names[2], "Warning".
    // The loop's upper bound has to equal the number of names.
    row.add_option(std::to_string(value), names[value - 1], level == value);
  }
  return row.html();
}

bool config_interface_resource::operator()(html_get_params& params, std::string& content) {
  // Assigns where all later steps append, so whatever content held before is dropped.
  content = kHead;
  if (m_server->need_restart()) content += kRestartBanner;
  content += page_notes::of(params);
  content += kFormStart;

  // Each id is the section's prefix, a dot and the key, just as the save page looks them up; an id
  // it does not know would be ignored there without a message.
  content += text_row("ID", "Server ID", "id.id", settings::give<id_setting>().id.to_string());
  content += text_row("DB", "Statistics", "db.data", settings::give<db_setting>().db_string);

  // One read of the record serves all rows of its section.
  const vod_setting vod = settings::give<vod_setting>();
  content += allow_row(vod.allow);
  content += text_row("", "Path", "vod.path", vod.path.string());

  const logging_setting logging = settings::give<logging_setting>();
  content += level_row(logging.level);
  content += text_row("", "Path", "log.file", logging.file.string());

  const limits_setting limits = settings::give<limits_setting>();
  content += text_row("Limits", "Clients", "limits.clients", std::to_string(limits.clients));
  content += text_row("", "Sources", "limits.sources", std::to_string(limits.sources));
  content += text_row("", "VOD max bitrate(kbps)", "limits.vodbitrate",
                      std::to_string(limits.vodbitrate));

  const threads_setting threads = settings::give<threads_setting>();
  content += text_row("Threads", "I/O", "threads.io", std::to_string(threads.io));
  content += text_row("", "Server", "threads.server", std::to_string(threads.server));
  content += text_row("", "VOD", "threads.vod", std::to_string(threads.vod));

  const public_interface_setting public_if = settings::give<public_interface_setting>();
  // The list is shown in its stored order; the save page splits the text at the commas again.
  content += text_row("Public Int.", "Ports", "public.ports", ports_string(public_if.ports));
  content += text_row("", "Local IP", "public.local_ip", public_if.local_ip);

  const private_interface_setting private_if = settings::give<private_interface_setting>();
  content += text_row("Private Int.", "Ports", "private.ports", ports_string(private_if.ports));
  content += text_row("", "Local IP", "private.local_ip", private_if.local_ip);

  content += text_row("Web Server", "Port", "ws.port",
                      std::to_string(settings::give<webserver_setting>().port));
  content += password_row("Password", "ws.pass");

  const authorization_setting auth = settings::give<authorization_setting>();
  content += text_row("Authorization", "DLL", "auth.dll", auth.dll);
  // The key is "init" although the record's field is init_string; the save page maps it back.
  content += text_row("", "User Data", "auth.init", auth.init_string);

  // Here too key and field differ: "max_latency" in the form is latency in the record.
  content += text_row("QoS", "Latency", "qos.max_latency",
                      std::to_string(settings::give<qos_setting>().latency));
  content += kPageEnd;
  return true;
}
