#ifndef RELAYKEEPER_WEB_CONFIG_SELECT_ROW_H
#define RELAYKEEPER_WEB_CONFIG_SELECT_ROW_H

#include <string>

// One drop-down row of the configuration form under construction: heading, label, the list
// of options and the row's Update button. The texts given are the page's own (never request
// input), so they go in unescaped. A plain value, used by the thread that builds the page.
class config_select_row {
 public:
  config_select_row(const std::string& heading, const std::string& label, const std::string& id);

  // Appends one option; selected marks the one the browser shows first.
  config_select_row& add_option(const std::string& value, const std::string& text, bool selected);

  // The whole row: the options so far, the end of the list and the Update button.
  std::string html() const;

  // The last cell of every form row: the Update button of field id, disabled until the
  // field is made editable, that saves the field alone.
  static std::string update_cell(const std::string& id);

 private:
  std::string m_html;
  const std::string m_id;
};

#endif
