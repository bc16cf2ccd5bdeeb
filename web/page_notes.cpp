/*
 * Turns the notes in a request's parameters into markup, with one pass over the parameters for
 * each kind of note.
 */
#include "web/page_notes.h"

#include "http/html_get_params.h"
#include "web/web_text.h"

std::string page_notes::of(const html_get_params& params) {
  return lines(params, "msg", "", "") +
         lines(params, "err", "<font color='red'><br />", "</font>");
}

std::string page_notes::lines(const html_get_params& params, const std::string& name,
                              const std::string& before, const std::string& after) {
  std::string text;
  // A name may occur several times, and equal_range covers all its values; without any the range
  // is empty and so is the result.
  const auto range = params.params().equal_range(name);
  for (auto it = range.first; it != range.second; ++it) {
    // before and after are markup and go in unescaped, unlike the value.
    text += before + web_text::html_escape(it->second) + after + "<br />";
  }
  if (!text.empty()) text += "<br />";
  return text;
}
