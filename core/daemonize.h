#ifndef RELAYKEEPER_CORE_DAEMONIZE_H
#define RELAYKEEPER_CORE_DAEMONIZE_H

#include <string>

// Detaches the process: fork, new session, file-creation mask 027, standard streams on
// /dev/null. The working directory stays, so relative paths keep their meaning. Does
// nothing when the process already runs under init.
//
// The first process does not exit at once: it waits until the detached one says how its
// start went, so that a start script can tell a server that serves from one that cannot.
// daemon_started lets it exit with 0; daemon_failed has it write the reason on its standard
// error and exit with 1; a detached process that ends before it says either (a crash, an
// exit) has it exit with 1 too.
//
// Main thread, before any other thread exists (daemonize); daemon_started and
// daemon_failed once, on any one thread.
void daemonize();
void daemon_started();
// `reason` is the whole message, one line. Without a waiting first process (under init) it
// goes to standard error itself.
void daemon_failed(const std::string& reason);

#endif
