/*
 * Takes the server through one run on the calling thread: work builds it, prepare_server starts it
 * and the web pages, and command runs the I/O pool and blocks until a stop is asked for. The way
 * down is server, pool, pages, then the server once more. A failed start turns back before the
 * pages and the pool are started.
 */
#include "server/server_commander.h"

#include "config/server_settings.h"
#include "config/threads_setting.h"
#include "config/webserver_setting.h"
#include "core/LogWriter.h"
#include "core/TimeUtils.h"
#include "core/daemonize.h"
#include "core/io_thread_pool.h"
#include "server/server_limits.h"
#include "server/server_standalone.h"
#include "server/shutdown_signal.h"
#include "web/html_interface.h"

server_commander* server_commander::instance = nullptr;

server_commander::server_commander(std::string program_path,
                                   std::optional<datagram_batch::mode> send_cap)
    : m_program_path(std::move(program_path)), m_send_cap(send_cap) {}

server_commander::~server_commander() = default;

std::string server_commander::program_folder(const std::string& program_path) {
  const std::size_t slash = program_path.rfind('/');
  if (slash == std::string::npos) return std::string();
  // "/opt/rk/relaykeeper" gives "/opt/rk". With the slash at 0, as in "/relaykeeper", one
  // character is kept, so the root folder stays apart from the empty result of a path without a
  // slash.
  return program_path.substr(0, slash == 0 ? 1 : slash);
}

bool server_commander::work(server_settings& registry) {
  auto server = std::make_shared<server_standalone>();
  return prepare_server(server, registry);
}

bool server_commander::prepare_server(std::shared_ptr<server_standalone> server,
                                      server_settings& registry) {
  m_running = true;
  server->set_settings(&registry);
  server->start(m_program_path, m_send_cap);
  // The outcome of the start is read here: an empty text means that the server can serve.
  const std::string failure = server->start_failure();
  if (!failure.empty()) {
    // Nobody could reach it; often another server already serves from this folder.
    RK_LOG(5) << "server_commander::prepare_server - cannot serve: " << failure << std::endl;
    daemon_failed("relaykeeper: cannot serve: " + failure);
    server->stop();
    return false;
  }

  const webserver_setting web = settings::give<webserver_setting>();
  if (web.pass_is_sample()) {
    RK_LOG(3) << "server_commander::prepare_server - the password of the web pages (WEBSERVER "
                 "PASS) is still the sample configuration's, which anyone may read; set one "
                 "of your own"
              << std::endl;
  }
  const auto pages = std::make_shared<html_interface>(std::to_string(web.port), web.ip);
  pages->start(program_folder(m_program_path), server->get_server_id(), web.pass, &registry,
               server);
  // Told only after the pages' start, and never on the failure path above, which has already sent
  // daemon_failed.
  daemon_started();

  command(server, settings::give<threads_setting>());
  pages->stop();
  server->stop();
  return true;
}

void server_commander::command(std::shared_ptr<server_standalone> server,
                               const threads_setting& threads) {
  const auto pool = io_thread_pool::instance();
  pool->run(server_limits::thread_count(threads.io));
  while (m_running && !shutdown_signal::requested()) Utils::TimeUtils::sleep(1000);
  // Reached when the sleep in progress ends and the loop sees either stop condition, so a request
  // can wait for one whole sleep.
  RK_LOG(2) << "server_commander::command - stopping" << std::endl;
  // Stopped while the pool's threads still run. prepare_server stops the server again after the
  // pages, so its stop must bear a second call.
  server->stop();
  pool->stop(true);
}
