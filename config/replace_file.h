#ifndef RELAYKEEPER_CONFIG_REPLACE_FILE_H
#define RELAYKEEPER_CONFIG_REPLACE_FILE_H

#include <filesystem>
#include <string>

// Replaces the content of target with contents so that a crash or a failed write never
// leaves a partial file: the new text goes to a fresh file beside target (mode 0600), is
// flushed to disk, and is then renamed over target. A target that is a link keeps its link:
// the file it points to is the one replaced. On any failure target is left as it was
// and boost::property_tree::xml_parser_error is thrown: "cannot open file" when the new file
// cannot be created, "write error" when it cannot be written, synced or put in place.
void replace_file(const std::filesystem::path& target, const std::string& contents);

#endif
