#ifndef RELAYKEEPER_WEB_LOCAL_SOURCE_SELECT_SCRIPT_H
#define RELAYKEEPER_WEB_LOCAL_SOURCE_SELECT_SCRIPT_H

#include <string>
#include <vector>

#include "server/server_records.h"

// The script element of the clients style sheet that fills the "Stream ID" cell of the
// "Add Local Output" form: show_existing_sources(div) offers the sources that are not
// video-on-demand files, and "Other"; show_custom_source(div, with_switch) offers a text
// field; source_selected(select, div) switches to the text field when "Other" is chosen.
// The field is called name (a fixed name of the caller's). has_sources becomes true when at
// least one source is offered. The result is well-formed XML and plain ASCII, so it can
// stand in the ISO-8859-1 style sheet. Pure; callable from any thread.
std::string local_source_select_script(std::vector<server_stream_info> sources, std::string name,
                                       bool& has_sources);

#endif
