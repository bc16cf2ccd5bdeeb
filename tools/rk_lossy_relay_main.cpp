// rk_lossy_relay: a UDP relay on loopback that loses, duplicates and reorders datagrams.
#include <chrono>
#include <csignal>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/system/system_error.hpp>

#include "tools/relay/relay_cli.h"
#include "tools/relay/lossy_relay.h"

using rk_tools::relay_cli;

int main(int argc, char** argv) {
  rk_tools::relay_cli_options options;
  std::string error;
  // The program's own name in argv[0] is skipped; parse() expects options only.
  if (!relay_cli::parse(std::vector<std::string>(argv + 1, argv + argc), options, error)) {
    std::cerr << "rk_lossy_relay: " << error << "\n\n" << relay_cli::usage();
    return relay_cli::kUsage;
  }
  if (options.help) {
    std::cout << relay_cli::usage();
    return relay_cli::kOk;
  }
  try {
    rk_tools::lossy_relay relay(options.settings);
    relay.start();
    // Printed once the socket is bound and receiving has been queued, and flushed by endl, so a
    // script that reads the port through a pipe can send to it at once.
    std::cout << "port=" << relay.port() << std::endl;
    // The main thread only waits: for a signal, or for the duration to pass.
    boost::asio::io_context wait;
    // Catching the signals here lets main go on to the summary, where their default action would
    // end the process without one.
    boost::asio::signal_set signals(wait, SIGINT, SIGTERM);
    signals.async_wait([&wait](const boost::system::error_code&, int) { wait.stop(); });
    boost::asio::steady_timer timer(wait);
    // With a duration of 0 no timer is armed, and the pending signal wait alone keeps run() from
    // returning.
    if (options.duration_ms > 0) {
      timer.expires_after(std::chrono::milliseconds(options.duration_ms));
      timer.async_wait([&wait](const boost::system::error_code& e) {
        if (!e) wait.stop();
      });
    }
    wait.run();
    // Stopping joins the relay's thread first, so the three reads below describe one final state.
    relay.stop();
    std::cout << relay_cli::summary(relay.down(), relay.up(), relay.refused());
    return relay_cli::kOk;
  } catch (const boost::system::system_error& e) {
    std::cerr << "rk_lossy_relay: " << e.what() << "\n";
    return relay_cli::kLocalError;
  } catch (const std::invalid_argument& e) {
    std::cerr << "rk_lossy_relay: " << e.what() << "\n";
    return relay_cli::kUsage;
  }
}
