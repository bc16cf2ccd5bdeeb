#include "server/program_entry.h"

#include <unistd.h>

#include <iostream>
#include <string>

#include "config/server_settings.h"
#include "config/threads_setting.h"
#include "core/LogWriter.h"
#include "core/TimeUtils.h"
#include "core/daemonize.h"
#include "core/io_thread_pool.h"
#include "server/logging_setup.h"
#include "server/server_limits.h"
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
  shutdown_signal::install();

  daemonize();
  RK_LOG(2) << "relaykeeper - running as process " << ::getpid() << std::endl;

  const auto pool = io_thread_pool::instance();
  pool->run(server_limits::thread_count(settings::give<threads_setting>().io));
  while (!shutdown_signal::requested()) Utils::TimeUtils::sleep(1000);
  pool->stop(true);
  RK_LOG(2) << "relaykeeper - stopped" << std::endl;
  set_no_logging();
  return 0;
}
