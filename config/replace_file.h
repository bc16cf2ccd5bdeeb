#ifndef RELAYKEEPER_CONFIG_REPLACE_FILE_H
#define RELAYKEEPER_CONFIG_REPLACE_FILE_H

#include <cstdio>
#include <filesystem>
#include <string>

// The step that puts the finished new file in place of the old one: rename(2) in the server;
// a test passes one that fails as a mount would.
using rename_step = int (*)(const char* from, const char* to);

// Replaces the content of target with contents so that a crash or a failed write never
// leaves a partial file: the new text goes to a fresh file beside target (mode 0600), is
// flushed to disk, and is then renamed over target. A target that is a link keeps its link:
// the file it points to is the one replaced.
//
// Where the file cannot be replaced by another (a file bind-mounted on its own, a folder
// that takes no new file while the file itself is writable), the text is written over the
// file in place instead: the room for it is reserved first, the new text goes over the old
// in one write, and the file is then cut to length and given mode 0600. A full disk or a size
// limit fails before anything is overwritten, a failed write puts the old text back, and a
// crash before or after the write leaves a file that reads as the old or the new text. Only a
// crash or power loss during the write itself can leave a mix of both.
//
// On failure boost::property_tree::xml_parser_error is thrown: "cannot open file" when no
// file can be written, "write error" when it cannot be written, synced or put in place;
// target then reads as it did before, unless putting the old text back failed as well.
void replace_file(const std::filesystem::path& target, const std::string& contents,
                  rename_step rename = ::rename);

// Removes the new files that a save interrupted by a crash or power loss left beside target:
// they hold the whole configuration, passwords included.
void remove_unfinished_copies(const std::filesystem::path& target);

#endif
