#ifndef RELAYKEEPER_SERVER_PROGRAM_ENTRY_H
#define RELAYKEEPER_SERVER_PROGRAM_ENTRY_H

// The whole program: loads relaykeeper-config.xml from the working folder, sets up logging,
// detaches and serves until SIGTERM or SIGINT. Returns the exit status: 0 after an orderly
// stop, 2 when the configuration cannot be used (reported on standard error before the
// process detaches), 1 when the server cannot serve because none of its public ports opened
// (logged, and reported on the standard error of the process that was started, which
// waits for the detached one to know and exits with 1 as well). It takes no arguments: --help
// prints the usage and returns 0, anything else prints it to standard error and returns 2,
// neither starting a server.
int program_entry(int argc, char** argv);

#endif
