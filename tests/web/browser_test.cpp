// The administration pages in a real browser: headless Chromium drives the site served by
// the real front end and HTTP server over a fake server, and a page of another origin tries
// to clear the events log. Skipped where no Chromium is installed.
#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "config/multicast_channel_setting.h"
#include "core/events_log.h"
#include "support/config_test_support.h"
#include "support/headless_browser.h"
#include "support/one_page_server.h"
#include "support/temp_folder.h"
#include "web/html_interface.h"
#include "web_test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace web_test;

const char kPassword[] = "secret";

// Lists the stored multicast channels, so the page shows what the actions change.
class channel_listing_server : public fake_server {
 public:
  bool list_multicast_streams(std::vector<server_multicast_info>& v) override {
    for (const auto& channel : settings::get_settings<multicast_channel_setting>()) {
      v.push_back({channel.id, channel.host, channel.port, channel.ttl, false});
    }
    return true;
  }
};

class browser_test : public config_test::config_file_test {
 protected:
  void SetUp() override {
    config_file_test::SetUp();
    if (!headless_browser::available()) {
      GTEST_SKIP() << "chromium is not installed: the browser test did not run "
                      "(scripts/install-deps.sh --all installs it)";
    }
    load("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<ID>relay</ID>\n");
    server->info.id = node_guid("<script>alert(\"id\")</script>");
    server->interfaces = {{"public", {2077, 2078}, "127.0.0.1"}};
    events_log::instance()->clear_events();
    events_log::instance()->add_event("Startup - Failed opening some public ports.");
    events_log::instance()->add_event("</textarea><b>x</b>");

    site.start(folder.path(), node_guid("relay"), kPassword, &registry, server);
    ASSERT_NE(site.port(), 0);

    // The site's own replies forbid framing by other origins, so the page of another origin
    // comes from a server that says nothing about it.
    const std::string site_url = "http://127.0.0.1:" + std::to_string(site.port());
    foreign = std::make_unique<one_page_server>(page_text("attack.html", site_url, ""));
    const std::string foreign_url = "http://127.0.0.1:" + std::to_string(foreign->port());
    for (const char* name : {"xsl_check.xml", "xsl_check.xsl", "site_check.html"}) {
      write_text(folder.path() / "html" / name, page_text(name, site_url, foreign_url));
    }
    fs::copy_file(RK_CHECK_PAGE_SCRIPT, folder.path() / "html" / "check_page.js");
  }
  void TearDown() override {
    foreign.reset();
    site.stop();
    events_log::instance()->clear_events();
    config_file_test::TearDown();
  }

  static std::string page_text(const char* name, const std::string& site_url,
                               const std::string& foreign_url) {
    return headless_browser::page_from(fs::path(RK_WEB_BROWSER_PAGES) / name,
                                       {{"SITE", site_url}, {"FOREIGN", foreign_url}});
  }

  // The DOM of path after the browser has run its scripts (within the virtual time budget),
  // logged in with the site's credentials.
  tool_result dump_dom(const std::string& path, int budget_ms) {
    return browser.dump_dom("http://admin:" + std::string(kPassword) +
                                "@127.0.0.1:" + std::to_string(site.port()) + path,
                            budget_ms);
  }

  headless_browser browser;
  std::shared_ptr<channel_listing_server> server = std::make_shared<channel_listing_server>();
  html_interface site{"0", "127.0.0.1"};
  std::unique_ptr<one_page_server> foreign;
};

TEST_F(browser_test, operator_pages_work_and_a_foreign_page_cannot_clear_the_log) {
  const tool_result xsl = dump_dom("/xsl_check.xml", 5000);
  ASSERT_NE(xsl.output.find("xsl-transformed"), std::string::npos)
      << "THE BROWSER DID NOT APPLY AN XSL STYLE SHEET to a trivial document, so the XML "
         "pages cannot be checked in it. Exit code "
      << xsl.exit_code << ", output:\n"
      << xsl.output;

  headless_browser::expect_checks_passed(dump_dom("/site_check.html", 120000), 19);
  if (HasFatalFailure()) return;

  // What the browser did reached the server itself.
  EXPECT_TRUE(events_log::instance()->get_events().empty());
  EXPECT_TRUE(settings::get_settings<multicast_channel_setting>().empty());
}

}  // namespace
