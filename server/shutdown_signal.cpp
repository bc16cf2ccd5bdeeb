#include "server/shutdown_signal.h"

#include <csignal>

namespace {

volatile std::sig_atomic_t g_signals = 0;

}  // namespace

void shutdown_signal::install() {
  struct sigaction action = {};
  action.sa_handler = &shutdown_signal::on_signal;
  // Both signals are held off while either is handled, so the count never races itself.
  sigemptyset(&action.sa_mask);
  sigaddset(&action.sa_mask, SIGTERM);
  sigaddset(&action.sa_mask, SIGINT);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);

  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, nullptr);
}

bool shutdown_signal::requested() { return g_signals != 0; }

void shutdown_signal::reset() { g_signals = 0; }

void shutdown_signal::on_signal(int number) {
  if (g_signals != 0) {
    // The orderly stop did not finish: end the process the way the signal would have.
    std::signal(number, SIG_DFL);
    std::raise(number);
    return;
  }
  g_signals = 1;
}
