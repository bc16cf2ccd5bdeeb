/*
 * Collects a row in one string that stays open for more options; html() closes a copy of it, so it
 * can be called repeatedly.
 */
#include "web/config_select_row.h"

config_select_row::config_select_row(const std::string& heading, const std::string& label,
                                     const std::string& id)
    : m_html("<tr><th>" + heading + "</th><td>" + label + "</td><td><SELECT id='" + id +
             "' name='" + id + "' style='width:100%' size='1' onchange=\"makeEditable('" + id +
             "')\">"),
      m_id(id) {}

config_select_row& config_select_row::add_option(const std::string& value,
                                                 const std::string& text, bool selected) {
  m_html +=
      "<OPTION value='" + value + "' " + (selected ? "selected" : "") + ">" + text + "</OPTION>";
  return *this;
}

std::string config_select_row::html() const {
  return m_html + "</SELECT></td>" + update_cell(m_id) + "</tr>\n";
}

// The field "vod.allow" gets the button "vod.allowSave", the name under which the page's
// makeEditable() looks for it; changing the suffix here alone would leave the button disabled.
std::string config_select_row::update_cell(const std::string& id) {
  return "<td><input type='button' id='" + id + "Save' value='Update' onclick=\"saveConfig('" +
         id + "')\" disabled /></td>";
}
