// rk_receiver: a receiver of the session protocol for tests and for hand use.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include <boost/asio/ip/address.hpp>
#include <boost/system/system_error.hpp>

#include "tools/receiver/receiver_cli.h"
#include "tools/receiver/udp_receiver.h"

using rk_tools::receiver_cli;

int main(int argc, char** argv) {
  rk_tools::receiver_cli_options options;
  std::string error;
  if (!receiver_cli::parse(std::vector<std::string>(argv + 1, argv + argc), options, error)) {
    std::cerr << "rk_receiver: " << error << "\n\n" << receiver_cli::usage();
    return receiver_cli::kUsage;
  }
  if (options.help) {
    std::cout << receiver_cli::usage();
    return receiver_cli::kComplete;
  }
  boost::system::error_code bad_address;
  // Checked before the output file is opened, so that a bad address does not empty an existing
  // file.
  const auto address = boost::asio::ip::make_address(options.server_address, bad_address);
  if (bad_address || !address.is_v4()) {
    std::cerr << "rk_receiver: not an IPv4 address: " << options.server_address << "\n";
    return receiver_cli::kUsage;
  }
  std::ofstream out;
  if (!options.out.empty()) {
    out.open(options.out, std::ios::binary | std::ios::trunc);
    if (!out) {
      std::cerr << "rk_receiver: cannot write " << options.out << "\n";
      return receiver_cli::kLocalError;
    }
  }
  // Holds out by reference, which works because out is declared before the receiver and outlives
  // it. When no output file was named the stream stays closed and the payload is discarded, while
  // the session runs as usual.
  auto sink = [&out](const uint8_t* data, size_t size) {
    if (out.is_open()) out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
  };
  try {
    rk_tools::udp_receiver receiver(options.settings, {address, options.server_port}, sink,
                                    options.local_port);
    const rk_tools::receiver_report report = receiver.run(options.time_limit_ms);
    // The summary goes out whatever the status, and before the file is closed, so a failed write
    // does not hide it.
    std::cout << receiver_cli::summary(report);
    if (out.is_open()) {
      // Closing flushes the last buffered bytes, so a full disk may show only here. A write that
      // failed earlier in the sink has left its error state set and is caught by the same test,
      // which takes precedence over the session's own status.
      out.close();
      if (!out) {
        std::cerr << "rk_receiver: writing " << options.out << " failed\n";
        return receiver_cli::kLocalError;
      }
    }
    const int code = receiver_cli::exit_code_for(report.status);
    if (code != receiver_cli::kComplete) std::cerr << "rk_receiver: " << report.message << "\n";
    return code;
  } catch (const boost::system::system_error& e) {
    std::cerr << "rk_receiver: " << e.what() << "\n";
    return receiver_cli::kLocalError;
  }
}
