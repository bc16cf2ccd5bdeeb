#ifndef RELAYKEEPER_TESTS_E2E_DAEMON_FIXTURE_H
#define RELAYKEEPER_TESTS_E2E_DAEMON_FIXTURE_H

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "daemon_process.h"
#include "tools/demo/demo_stream.h"
#include "support/temp_folder.h"
#include "tools/receiver/udp_receiver.h"

namespace e2e {

extern const int kStartMs;  // a loaded machine, or a sanitizer, makes start-up slow
extern const int kDemoSeconds;
extern const char kWebPassword[];

// A port nobody uses right now, outside the range the kernel hands out to binds to port 0.
uint16_t free_udp_port();
uint16_t free_tcp_port();

// How often the server's threads have gone to sleep, all of them together
// (voluntary_ctxt_switches of every task of the process).
int64_t sleeps_of(pid_t pid);

rk_tools::receiver_settings download_of(const std::string& path);
rk_tools::receiver_settings play_of(const std::string& path, const std::string& node);
// One whole session on the test thread; data, when given, collects the payload.
rk_tools::receiver_report receive(const rk_tools::receiver_settings& settings, uint16_t port,
                                  std::string* data, int64_t time_limit_ms = 60000);

// A receiver on a thread of its own, for tests that need a session open while they act.
// Owner: the test. Threads: the receiver's own; the waits are for the test thread.
class background_receiver {
 public:
  background_receiver(const rk_tools::receiver_settings& settings, uint16_t port);
  ~background_receiver();

  // true once media arrived; false when the session ended first or the deadline passed.
  bool wait_for_media();
  // true once the server answered `count` of the session's commands (pause, resume, seek);
  // false when the session ended first or the deadline passed.
  bool wait_for_answers(int count);
  rk_tools::receiver_report wait_for_end();
  // The payload that arrived so far, in order.
  std::string payload();

 private:
  // The settings with an observer that counts the answers to commands.
  rk_tools::receiver_settings counting_answers(rk_tools::receiver_settings settings);

  rk_tools::udp_receiver m_receiver;
  std::mutex m_lock;
  std::condition_variable m_changed;
  std::string m_data;
  int m_answers = 0;
  bool m_done = false;
  rk_tools::receiver_report m_report;
  std::thread m_thread;
};

// The built server program in a temporary folder of its own: the demo stream with its index
// and a 2 MB file of random bytes in vod/, its web server on 127.0.0.1 with the password
// kWebPassword, its web root html/ in the folder. The log and standard error are printed when a
// test fails.
class daemon_fixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Writes the configuration with fresh ports, and the sections in more_config, and starts
  // the server; fails the test when it does not serve within kStartMs.
  void start(int clients = 100, const std::string& more_config = "");

  uint16_t udp_port() const { return m_udp_port; }
  uint16_t web_port() const { return m_web_port; }
  const std::filesystem::path& folder() const { return m_folder.path(); }
  std::filesystem::path config_file() const { return folder() / "relaykeeper-config.xml"; }
  // The address of a page, with the login in it.
  std::string site_url(const std::string& path) const;
  // true once the server's log holds text; it writes its lines out within a few seconds.
  bool log_shows(const std::string& text) const;
  // A page of the running server, fetched with the login; fails the test when it cannot be.
  std::string page(const std::string& path) const;
  // The server's count of connected clients from its status API; -1 when it cannot be read.
  int clients() const;
  // Reads clients() until it is `want` or `limit` has passed; the count last read, so that a
  // failure shows how many were left.
  int wait_for_clients(int want, std::chrono::milliseconds limit) const;
  // Lines of the log files that are not the log's own (file names, version line, day
  // banner): every line is a prefixed log line.
  std::vector<std::string> log_lines() const;
  // Stops the server with SIGTERM and waits for it to exit, so that its log is complete.
  void stop_server();
  // The kinds of line that come most often, each with its count, their digits left out, for
  // a failure message.
  static std::string most_frequent(const std::vector<std::string>& lines, size_t kinds = 20);
  // Copies a page into the web root, each placeholder replaced.
  void install_page(const std::filesystem::path& source,
                    const std::vector<std::pair<std::string, std::string>>& replace = {}) const;
  // A page of tests/e2e/browser/.
  static std::filesystem::path browser_page(const std::string& name);
  // Installs a check page of tests/e2e/browser/ with the script the check pages share.
  void install_check_page(const std::string& name,
                          const std::vector<std::pair<std::string, std::string>>& replace) const;

  temp_folder m_folder;
  const demo_stream m_demo{kDemoSeconds};
  std::string m_random;
  std::unique_ptr<daemon_process> m_daemon;
  daemon_launch_options m_launch;  // how start runs the program
  uint16_t m_udp_port = 0;
  uint16_t m_web_port = 0;
};

}  // namespace e2e

#endif
