// rk_make_demo <file.ts> [seconds]: writes a generated demo transport stream and its index
// file, so a fresh installation has something to serve.
#include <cstdlib>
#include <iostream>
#include <string>

#include "server/demo_stream.h"

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::cerr << "usage: rk_make_demo <file.ts> [seconds]" << std::endl;
    return 2;
  }
  const int seconds = argc == 3 ? std::atoi(argv[2]) : 30;
  if (seconds < 2 || seconds > 3600) {
    std::cerr << "rk_make_demo: seconds must lie between 2 and 3600" << std::endl;
    return 2;
  }
  std::string error;
  if (!demo_stream(seconds).write(argv[1], error)) {
    std::cerr << "rk_make_demo: " << error << std::endl;
    return 1;
  }
  return 0;
}
