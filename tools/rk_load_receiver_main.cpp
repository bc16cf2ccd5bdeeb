// rk_load_receiver: loads a running server with many receiver sessions from one process and
// prints what it cost the server; the benchmark script (scripts/bench.sh) drives it.
#include <iostream>
#include <string>
#include <vector>

#include "tools/load/load_cli.h"

using rk_tools::load_cli;

int main(int argc, char** argv) {
  rk_tools::load_cli_options options;
  std::string error;
  if (!load_cli::parse(std::vector<std::string>(argv + 1, argv + argc), options, error)) {
    std::cerr << "rk_load_receiver: " << error << "\n\n" << load_cli::usage();
    return 2;
  }
  if (options.help) {
    std::cout << load_cli::usage();
    return 0;
  }
  return load_cli::run(options);
}
