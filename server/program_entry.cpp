#include "server/program_entry.h"

#include <unistd.h>

#include <iostream>
#include <string>

#include "config/server_settings.h"
#include "core/LogWriter.h"
#include "core/daemonize.h"
#include "core/log_flusher.h"
#include "server/logging_setup.h"
#include "server/server_commander.h"
#include "server/shutdown_signal.h"
#include "server/startup_config.h"

namespace {

const char kConfigFile[] = "relaykeeper-config.xml";

}  // namespace

int program_entry(int argc, char** argv) {
  server_settings config;
  std::string error;
  if (!load_startup_config(config, kConfigFile, error)) {
    // Logging does not exist yet: this is the operator's only word on why nothing started.
    std::cerr << "relaykeeper: " << error << std::endl;
    return 2;
  }

  apply_logging_setting(settings::get<logging_setting>(), true);
  configure_logs(false, true, true);
  server_commander::instance = new server_commander(argc > 0 ? argv[0] : "");
  shutdown_signal::install();

  daemonize();
  bool served;
  {
    const log_flusher housekeeping;
    // The operator looks for the process id right after the start: out at once.
    RK_LOG(2) << "relaykeeper - running as process " << ::getpid() << std::endl;
    flush_log();

    served = server_commander::instance->work(config);
    delete server_commander::instance;
    server_commander::instance = nullptr;
    RK_LOG(2) << "relaykeeper - stopped" << std::endl;
  }
  set_no_logging();
  return served ? 0 : 1;
}
