#ifndef RELAYKEEPER_SERVER_PROGRAM_ENTRY_H
#define RELAYKEEPER_SERVER_PROGRAM_ENTRY_H

// The whole program: loads relaykeeper-config.xml from the working folder, sets up logging,
// detaches and serves until SIGTERM or SIGINT. Returns the exit status: 0 after an orderly
// stop, 2 when the configuration cannot be used (reported on standard error before the
// process detaches).
int program_entry(int argc, char** argv);

#endif
