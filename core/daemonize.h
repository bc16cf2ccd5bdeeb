#ifndef RELAYKEEPER_CORE_DAEMONIZE_H
#define RELAYKEEPER_CORE_DAEMONIZE_H

// Detaches the process: fork (the parent exits 0), new session, file-creation mask 027,
// standard streams on /dev/null. The working directory stays, so relative paths keep
// their meaning. Does nothing when the process already runs under init.
void daemonize();

#endif
