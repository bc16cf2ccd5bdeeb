#include <exception>
#include <iostream>

#include "config/server_settings.h"
#include "config/threads_setting.h"
#include "core/LogWriter.h"
#include "core/TimeUtils.h"
#include "core/daemonize.h"
#include "core/io_thread_pool.h"
#include "server/logging_setup.h"

namespace {

const char kConfigFile[] = "relaykeeper-config.xml";

}  // namespace

int main() {
  server_settings config;
  try {
    config.parse_file(kConfigFile);
  } catch (const std::exception& e) {
    // Logging does not exist yet: this is the operator's only word on why nothing started.
    std::cerr << "relaykeeper: cannot read " << kConfigFile << ": " << e.what() << std::endl;
    return 1;
  }

  apply_logging_setting(settings::get<logging_setting>(), true);
  configure_logs(false, true, true);

  daemonize();

  io_thread_pool::instance()->run(settings::give<threads_setting>().io);
  for (;;) Utils::TimeUtils::sleep(1000);
}
