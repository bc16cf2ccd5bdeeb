#ifndef RELAYKEEPER_SERVER_SHUTDOWN_SIGNAL_H
#define RELAYKEEPER_SERVER_SHUTDOWN_SIGNAL_H

// How an operator stops the daemon: SIGTERM or SIGINT asks for an orderly stop, which the
// command driver's wait notices within a second; a second such signal ends the process at
// once, for a stop that hangs. SIGPIPE is ignored, so a peer that goes away costs an error
// code, not the process.
//
// The handler only counts; everything else happens on the main thread.
class shutdown_signal {
 public:
  static void install();
  static bool requested();
  // Forgets an earlier request; for tests.
  static void reset();

 private:
  static void on_signal(int number);
};

#endif
