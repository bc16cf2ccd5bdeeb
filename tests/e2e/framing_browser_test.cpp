// Clickjacking in a real browser against the running server: a page of another origin, on
// which the operator's browser holds the site's login, frames pages of the site; the browser
// must refuse to show them, while the site still frames its own. Skipped where no Chromium is
// installed.
#include <string>

#include <gtest/gtest.h>

#include "daemon_fixture.h"
#include "support/headless_browser.h"
#include "support/one_page_server.h"

namespace {

class framing_browser_test : public e2e::daemon_fixture {
 protected:
  void SetUp() override {
    if (!headless_browser::available()) {
      GTEST_SKIP() << "chromium is not installed: the browser test did not run "
                      "(scripts/install-deps.sh --all installs it)";
    }
    daemon_fixture::SetUp();
  }

  headless_browser browser;
};

TEST_F(framing_browser_test, a_foreign_page_cannot_frame_the_site) {
  ASSERT_NO_FATAL_FAILURE(start());
  const std::string site = "http://127.0.0.1:" + std::to_string(web_port());
  const one_page_server foreign(
      headless_browser::page_from(browser_page("foreign_page.html"), {{"SITE_URL", site}}));
  install_page(browser_page("frame_probe.html"));
  install_check_page("framing_check.html",
                     {{"FOREIGN_URL", "http://127.0.0.1:" + std::to_string(foreign.port()) +
                                          "/foreign_page.html"}});
  // Opened with the login, so the browser holds it for the site when the foreign page asks.
  headless_browser::expect_checks_passed(browser.dump_dom(site_url("/framing_check.html"), 60000),
                                         3);
}

}  // namespace
