#include "web/local_source_select_script.h"

#include <cstdint>

#include "web/web_text.h"

namespace {

// A stream id as HTML text that also stands inside either kind of JavaScript string quote
// and in an ASCII document: markup, quotes, backslashes, line breaks and every character
// beyond ASCII become character references.
std::string script_html_text(const std::string& id) {
  const std::string escaped = web_text::html_escape(id);  // valid UTF-8 from here on
  std::string result;
  for (std::size_t at = 0; at < escaped.size();) {
    const uint8_t lead = static_cast<uint8_t>(escaped[at]);
    if (lead < 0x80) {
      if (lead == '\\' || lead < 0x20)
        result += "&#" + std::to_string(lead) + ";";
      else
        result += static_cast<char>(lead);
      ++at;
      continue;
    }
    const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    uint32_t code = lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
      code = (code << 6) | (static_cast<uint8_t>(escaped[at + i]) & 0x3F);
    }
    result += "&#" + std::to_string(code) + ";";
    at += length;
  }
  return result;
}

}  // namespace

std::string local_source_select_script(std::vector<server_stream_info> sources, std::string name,
                                       bool& has_sources) {
  has_sources = false;
  std::string options;
  for (const server_stream_info& source : sources) {
    if (source.type == "VOD") continue;
    const std::string id = script_html_text(source.id.to_string());
    options += "'<option value=\"" + id + "\">" + id + "</option>' +\n";
    has_sources = true;
  }

  // The whole body is one CDATA section, so the markup in its strings keeps the style sheet
  // well-formed. An element that is missing (the form is left out when the page lists one
  // stream) makes the functions do nothing.
  return "<script type=\"text/javascript\"><![CDATA[\n"
         "function source_selected(select_id, div_id) {\n"
         "  var select = document.getElementById(select_id);\n"
         "  if (select && select.selectedIndex == select.options.length - 1)\n"
         "    show_custom_source(div_id, true);\n"
         "}\n"
         "function show_custom_source(div_id, with_switch) {\n"
         "  var div = document.getElementById(div_id);\n"
         "  if (!div) return;\n"
         "  var html = '<input type=\"text\" name=\"" +
         name + "\" id=\"" + name +
         "\" />';\n"
         "  if (with_switch)\n"
         "    html += '<input type=\"button\" value=\"Existing\" "
         "onclick=\"show_existing_sources(\\'' + div_id + '\\')\" />';\n"
         "  div.innerHTML = html;\n"
         "}\n"
         "function show_existing_sources(div_id) {\n"
         "  var div = document.getElementById(div_id);\n"
         "  if (!div) return;\n"
         "  div.innerHTML = '<select name=\"" +
         name + "\" id=\"" + name +
         "\" size=\"1\" "
         "onchange=\"source_selected(\\'" +
         name + "\\', \\'' + div_id + '\\')\">' +\n" + options +
         "    '<option value=\"Other\">Other</option></select>';\n"
         "}\n"
         "]]></script>\n";
}
