// rk_make_demo <file.ts> [seconds] [--kbps N]: writes a generated demo transport stream and
// its index file, so a fresh installation has something to serve. --kbps pads the stream
// with null packets up to that bit rate (the benchmark streams 8000 kbit/s).
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "tools/demo/demo_stream.h"

namespace {

const char kUsage[] =
    "usage: rk_make_demo <file.ts> [seconds] [--kbps N]\n"
    "Writes a generated demo stream of 2 to 3600 seconds (default 30) and its index file\n"
    "<file.ts>.index; --kbps pads it with null packets up to N kbit/s.\n";

int usage_error(const std::string& why) {
  std::cerr << "rk_make_demo: " << why << "\n\n" << kUsage;
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  const char* file = nullptr;
  int seconds = 30;
  int kbps = 0;
  bool have_seconds = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "-h" || arg == "--help") {
      std::cout << kUsage;
      return 0;
    }
    if (arg == "--kbps") {
      if (i + 1 == argc) return usage_error("missing value after --kbps");
      kbps = std::atoi(argv[++i]);
      if (kbps < 1 || kbps > 1000000) return usage_error("--kbps must lie between 1 and 1000000");
    } else if (arg.empty()) {
      return usage_error("the file name is empty");
    } else if (arg[0] == '-') {
      // Never a file named after a mistyped option.
      return usage_error("unknown option " + arg + " (a file name may not begin with -)");
    } else if (!file) {
      file = argv[i];
    } else if (!have_seconds) {
      seconds = std::atoi(argv[i]);
      have_seconds = true;
    } else {
      return usage_error("too many arguments");
    }
  }
  if (!file) return usage_error("name the file to write");
  if (seconds < 2 || seconds > 3600) return usage_error("seconds must lie between 2 and 3600");
  std::string error;
  if (!demo_stream(seconds, kbps).write(file, error)) {
    std::cerr << "rk_make_demo: " << error << std::endl;
    return 1;
  }
  return 0;
}
