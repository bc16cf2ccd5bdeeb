#ifndef RELAYKEEPER_TESTS_SUPPORT_HEADLESS_BROWSER_H
#define RELAYKEEPER_TESTS_SUPPORT_HEADLESS_BROWSER_H

#include <filesystem>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/run_command.h"
#include "support/temp_folder.h"

// Headless Chromium for the site's browser tests. A check page (plain HTML and script, served
// by the site under test so that it is of the same origin) drives the site and writes one line
// per check into its <pre id="result">: "PASS <name>" or "FAIL <name>: <why>", then "DONE".
//
// Owner: one test; one thread. Each browser has a profile folder of its own, so tests running
// at once do not share cookies, logins or caches.
class headless_browser {
 public:
  static bool available() { return tool_available("chromium"); }

  // The DOM of url once its scripts ran, within budget_ms of the browser's virtual time.
  tool_result dump_dom(const std::string& url, int budget_ms) const {
    return run_command(
        "timeout -k 10 150 chromium --headless --no-sandbox --disable-gpu "
        "--no-first-run --no-proxy-server --disable-extensions "
        "--user-data-dir='" +
        m_profile.path().string() +
        "' "
        "--virtual-time-budget=" +
        std::to_string(budget_ms) + " --enable-logging=stderr --dump-dom '" + url + "'");
  }

  // The check page's result lines; empty when the page never wrote its final "DONE".
  static std::vector<std::string> check_lines(const tool_result& run) {
    const std::string open = "<pre id=\"result\">";
    const std::size_t begin = run.output.find(open);
    if (begin == std::string::npos) return {};
    const std::size_t end = run.output.find("</pre>", begin);
    std::istringstream text(run.output.substr(begin + open.size(), end - begin - open.size()));
    std::vector<std::string> lines;
    bool done = false;
    for (std::string line; std::getline(text, line);) {
      if (line == "DONE")
        done = true;
      else if (!line.empty())
        lines.push_back(line);
    }
    return done ? lines : std::vector<std::string>();
  }

  // Expects the check page to have finished with exactly `expected` checks, every one passed;
  // a page that never finished is reported with the browser's output.
  static void expect_checks_passed(const tool_result& run, int expected) {
    const std::vector<std::string> lines = check_lines(run);
    ASSERT_FALSE(lines.empty()) << "the checks did not finish; browser output:\n"
                                << console_lines(run.output) << run.output;
    int passed = 0;
    for (const std::string& line : lines) {
      EXPECT_EQ(line.rfind("PASS ", 0), 0u) << line;
      passed += line.rfind("PASS ", 0) == 0;
    }
    EXPECT_EQ(passed, expected);
  }

  // A check page's text out of its source, each placeholder replaced (the site's address, say).
  static std::string page_from(const std::filesystem::path& source,
                               const std::vector<std::pair<std::string, std::string>>& replace) {
    std::string text = read_text(source);
    for (const auto& [from, to] : replace) {
      for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
        text.replace(at, from.size(), to);
        at += to.size();
      }
    }
    return text;
  }

  // The browser's console messages out of its output, for a failure's report.
  static std::string console_lines(const std::string& output) {
    std::istringstream in(output);
    std::string found;
    for (std::string line; std::getline(in, line);) {
      if (line.find("CONSOLE") != std::string::npos) found += line + "\n";
    }
    return found;
  }

 private:
  temp_folder m_profile;
};

#endif
