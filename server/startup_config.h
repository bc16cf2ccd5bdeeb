#ifndef RELAYKEEPER_SERVER_STARTUP_CONFIG_H
#define RELAYKEEPER_SERVER_STARTUP_CONFIG_H

#include <filesystem>
#include <string>

class settings;

// Loads the configuration file into the registry and checks what would otherwise end
// start-up only after the process has detached (and could no longer say why): the file must
// open and parse, and the WEBSERVER address must be a dotted IPv4 address. false with
// `error` naming the file and the reason.
//
// Main thread, before any other thread exists.
bool load_startup_config(settings& registry, const std::filesystem::path& file,
                         std::string& error);

#endif
