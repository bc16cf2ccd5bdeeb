// The configuration form of the running server in headless Chromium: a check page served by
// the server edits fields as an operator does; the test then reads the configuration file
// the server rewrote. Skipped where no Chromium is installed.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>

#include "daemon_fixture.h"
#include "support/headless_browser.h"

namespace {

using namespace e2e;

const char kNewPassword[] = "n3w-s3cret";
// Quotes, markup, an ampersand and a parent folder.
const char kHostile[] = "../a'b\"<c>&d";
const char kHostileScript[] = "'../a\\'b\"<c>&d'";

class ConfigPagesBrowser : public daemon_fixture {};

bool accepts_connections(uint16_t port) {
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket socket(io);
  boost::system::error_code error;
  socket.connect({boost::asio::ip::address_v4::loopback(), port}, error);
  return !error;
}

TEST_F(ConfigPagesBrowser, OperatorEditsRoundTripAndThePasswordStaysHidden) {
  if (!headless_browser::available()) {
    GTEST_SKIP() << "chromium is not installed: the browser test did not run "
                    "(scripts/install-deps.sh --all installs it)";
  }
  ASSERT_NO_FATAL_FAILURE(start());
  const uint16_t new_web_port = free_tcp_port();
  install_check_page("config_check.html", {{"@OLD_PASSWORD@", kWebPassword},
                                           {"@NEW_PASSWORD@", kNewPassword},
                                           {"@NEW_WEB_PORT@", std::to_string(new_web_port)},
                                           {"@HOSTILE_VALUE@", kHostileScript}});

  headless_browser browser;
  headless_browser::expect_checks_passed(browser.dump_dom(site_url("/config_check.html"), 120000),
                                         24);
  if (HasFatalFailure()) return;

  // The file the server rewrote holds what the operator typed, the new password included.
  boost::property_tree::ptree file;
  boost::property_tree::read_xml(config_file().string(), file);
  EXPECT_EQ(file.get<std::string>("VOD.PATH"), kHostile);
  EXPECT_EQ(file.get<std::string>("AUTH.INIT-STRING"), kHostile);
  EXPECT_EQ(file.get<std::string>("DB-STRING"), kHostile);
  EXPECT_EQ(file.get<std::string>("WEBSERVER.PORT"), std::to_string(new_web_port));
  EXPECT_EQ(file.get<std::string>("WEBSERVER.PASS"), kNewPassword);

  // The web server goes on where it started until the program is started again.
  EXPECT_TRUE(accepts_connections(web_port()));
  EXPECT_FALSE(accepts_connections(new_web_port));
  // Nor does the log tell the password (the old one, four digits, could match a time).
  EXPECT_EQ(m_daemon->log_text().find(kNewPassword), std::string::npos);
}

}  // namespace
