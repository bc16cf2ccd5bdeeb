#include "server/program_entry.h"

#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>

#include "config/server_settings.h"
#include "core/LogWriter.h"
#include "core/OS.h"
#include "core/daemonize.h"
#include "core/log_flusher.h"
#include "server/logging_setup.h"
#include "server/pid_file.h"
#include "server/server_limits.h"
#include "server/server_commander.h"
#include "server/shutdown_signal.h"
#include "server/startup_config.h"
#include "transport/datagram_batch.h"

namespace {

const char kConfigFile[] = "relaykeeper-config.xml";
const char kPidFile[] = "relaykeeper.pid";

const char kUsage[] =
    "usage: relaykeeper\n"
    "Serves video files over UDP as relaykeeper-config.xml in the working folder says;\n"
    "detaches, and stops on SIGTERM or SIGINT.\n";

// The program takes no arguments; an operator trying one must not start a daemon by mistake.
// Returns the exit status when the arguments end the program, or -1 to go on serving.
int answer_arguments(int argc, char** argv) {
  if (argc <= 1) return -1;
  const std::string argument = argv[1];
  if (argc == 2 && (argument == "--help" || argument == "-h")) {
    std::cout << kUsage;
    return 0;
  }
  std::cerr << "relaykeeper: unknown argument '" << argument << "'\n" << kUsage;
  return 2;
}

// Every session holds its file open, above the descriptors the web server's select() can
// wait on where the limit allows (vorn_file), which leaves the low numbers to the
// administration pages. So the limit is raised toward the hard one, as far as the most
// sessions need: the web server closes a socket numbered past select()'s range as soon as it
// accepts it, and its caps keep it far below that. What the limit still leaves short bounds
// the sessions the server admits (server_standalone).
void raise_descriptor_limit() {
  const int64_t before = Utils::OS::DescriptorLimit();
  const int64_t after = Utils::OS::RaiseDescriptorLimit(server_limits::kDescriptorsWanted);
  if (after > before) {
    RK_LOG(2) << "relaykeeper - open files: the limit is raised from " << before << " to "
              << after << std::endl;
  }
}

// Logging goes nowhere when its folder cannot be used, and the server detaches from the
// terminal next: this is the operator's only chance to hear of it.
void start_logging() {
  const boost::optional<logging_setting> section = settings::get<logging_setting>();
  if (apply_logging_setting(section, true)) return;
  std::cerr << "relaykeeper: the log folder " << section->file << " cannot be used ("
            << log_folder_problem(section->file) << "); the server runs without a log"
            << std::endl;
}

// false when another server runs in this folder: its file is left as it is, so that the
// stop command still finds it.
bool claim_pid_file(pid_file& file) {
  pid_t holder = 0;
  std::string error;
  switch (file.claim(holder, error)) {
    case pid_file::claimed:
      return true;
    case pid_file::held: {
      const std::string reason = "another server runs in this folder as process " +
                                 std::to_string(holder) + " (" + kPidFile + ")";
      RK_LOG(5) << "relaykeeper - cannot serve: " << reason << std::endl;
      daemon_failed("relaykeeper: cannot serve: " + reason);
      return false;
    }
    case pid_file::failed:
      break;
  }
  RK_LOG(4) << "relaykeeper - cannot write " << kPidFile << " (" << error
            << "): stop the server by its process id" << std::endl;
  return true;
}

// RK_SEND_MODE (gso, mmsg or single) holds the sessions' batched sends down to the way it
// names: for a kernel whose GSO misbehaves, and to measure what batching saves. The one
// input the program takes from its environment.
std::optional<datagram_batch::mode> send_mode_cap() {
  const char* wanted = std::getenv("RK_SEND_MODE");
  if (!wanted) return std::nullopt;
  const auto cap = datagram_batch::parse(wanted);
  if (!cap) {
    RK_LOG(3) << "relaykeeper - RK_SEND_MODE=" << wanted << " is not gso, mmsg or single; ignored"
              << std::endl;
  }
  return cap;
}

}  // namespace

int program_entry(int argc, char** argv) {
  const int answered = answer_arguments(argc, argv);
  if (answered >= 0) return answered;

  server_settings config;
  std::string error;
  if (!load_startup_config(config, kConfigFile, error)) {
    // Logging does not exist yet: this is the operator's only word on why nothing started.
    std::cerr << "relaykeeper: " << error << std::endl;
    return 2;
  }

  start_logging();
  configure_logs(false, true, true);
  server_commander::instance = new server_commander(argc > 0 ? argv[0] : "", send_mode_cap());
  shutdown_signal::install();

  daemonize();
  bool served = false;
  {
    const log_flusher housekeeping;
    // The operator looks for the process id right after the start: out at once.
    RK_LOG(2) << "relaykeeper - running as process " << ::getpid() << std::endl;
    flush_log();
    raise_descriptor_limit();

    // Claimed after detaching, so that it names the server; let go at the end of this block.
    pid_file running(kPidFile);
    if (claim_pid_file(running)) served = server_commander::instance->work(config);
    delete server_commander::instance;
    server_commander::instance = nullptr;
    RK_LOG(2) << "relaykeeper - stopped" << std::endl;
  }
  set_no_logging();
  return served ? 0 : 1;
}
