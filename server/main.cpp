#include "core/TimeUtils.h"
#include "core/daemonize.h"

int main() {
  daemonize();
  for (;;) Utils::TimeUtils::sleep(1000);
}
