// rk_make_demo <file.ts> [seconds] [--kbps N]: writes a generated demo transport stream and
// its index file, so a fresh installation has something to serve. --kbps pads the stream
// with null packets up to that bit rate (the benchmark streams 8000 kbit/s).
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "server/demo_stream.h"

namespace {
int usage() {
  std::cerr << "usage: rk_make_demo <file.ts> [seconds] [--kbps N]" << std::endl;
  return 2;
}
}  // namespace

int main(int argc, char** argv) {
  const char* file = nullptr;
  int seconds = 30;
  int kbps = 0;
  bool have_seconds = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--kbps") == 0 && i + 1 < argc) {
      kbps = std::atoi(argv[++i]);
      if (kbps < 1 || kbps > 1000000) {
        std::cerr << "rk_make_demo: --kbps must lie between 1 and 1000000" << std::endl;
        return 2;
      }
    } else if (!file) {
      file = argv[i];
    } else if (!have_seconds) {
      seconds = std::atoi(argv[i]);
      have_seconds = true;
    } else {
      return usage();
    }
  }
  if (!file) return usage();
  if (seconds < 2 || seconds > 3600) {
    std::cerr << "rk_make_demo: seconds must lie between 2 and 3600" << std::endl;
    return 2;
  }
  std::string error;
  if (!demo_stream(seconds, kbps).write(file, error)) {
    std::cerr << "rk_make_demo: " << error << std::endl;
    return 1;
  }
  return 0;
}
