// The clients pages of the running server in a real browser: a receiver streaming the demo
// file is listed, its statistics and recovery histogram are shown, and "Disconnect" ends its
// session and rewrites the configuration file; the "Add Local Output" form stores an output.
// Skipped where no Chromium is installed.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "daemon_fixture.h"
#include "session/session_ids.h"
#include "support/headless_browser.h"

namespace {

namespace fs = std::filesystem;
using rk_tools::receiver_report;
using rk_tools::receiver_status;

// Needs encoding in every link and script string of the pages.
const char kNode[] = "e2e viewer'1";
const char kNodeEncoded[] = "e2e%20viewer%271";

class clients_pages_browser_test : public e2e::daemon_fixture {
 protected:
  void SetUp() override {
    if (!headless_browser::available()) {
      GTEST_SKIP() << "chromium is not installed: the browser test did not run "
                      "(scripts/install-deps.sh --all installs it)";
    }
    daemon_fixture::SetUp();
  }

  // Runs the check page's part, expecting passes only.
  void run_checks(const std::string& part, int expected) {
    install_check_page("clients_check.html", {{"NODE_ENCODED", kNodeEncoded}});
    headless_browser::expect_checks_passed(
        browser.dump_dom(site_url("/clients_check.html#" + part), 60000), expected);
  }

  headless_browser browser;
};

TEST_F(clients_pages_browser_test, operator_disconnects_a_streaming_receiver) {
  ASSERT_NO_FATAL_FAILURE(start());
  // Paused once the stream flows, so the session outlasts any slow browser.
  rk_tools::receiver_settings settings = e2e::play_of("demo.ts", kNode);
  settings.commands = {{rk_tools::playback_command::type::pause, 0, -1, 10}};
  e2e::background_receiver viewer(settings, udp_port());
  ASSERT_TRUE(viewer.wait_for_media());
  const std::string before = read_text(config_file());

  ASSERT_NO_FATAL_FAILURE(run_checks("disconnect", 7));

  const receiver_report report = viewer.wait_for_end();
  EXPECT_EQ(report.status, receiver_status::server_stopped) << report.message;
  EXPECT_TRUE(report.server_stop);
  EXPECT_EQ(report.server_stop_reason, V2_STOP_DISCONNECTED);
  // Rewritten by the server from its registry: the same settings in the writer's own form.
  const std::string after = read_text(config_file());
  EXPECT_NE(after, before);
  EXPECT_NE(after.find("<ID>e2e-server</ID>"), std::string::npos) << after;
  EXPECT_NE(after.find("<PASS>8613</PASS>"), std::string::npos) << after;
}

TEST_F(clients_pages_browser_test, add_local_output_form_stores_the_output_once) {
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_NO_FATAL_FAILURE(run_checks("add", 4));
  const std::string file = read_text(config_file());
  EXPECT_NE(file.find("<LOCALTS-CLIENT><ID>udp://10.0.0.5:5000</ID><CHANNEL-ID>live1</CHANNEL-ID>"
                      "<HOST>10.0.0.5</HOST><PORT>5000</PORT>"),
            std::string::npos)
      << file;
}

}  // namespace
