/*
 * Checks the folder that program_folder derives from a program path, and the log lines a server
 * writes as it starts and stops. For the log, log_of_a_start runs the server in a child process
 * with a termination signal already raised and passes the captured lines back over a channel. The
 * tests then search that text for the order or the number of lines.
 */
#include "server/server_commander.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <string>

#include "config/server_settings.h"
#include "server/shutdown_signal.h"
#include "support/child_process.h"
#include "support/log_capture.h"
#include "support/temp_folder.h"

namespace {

TEST(ServerCommander, WebFolderIsTheProgramsFolder) {
  const struct {
    const char* program;
    const char* folder;
  } cases[] = {{"relaykeeper", ""},
               {"./relaykeeper", "."},
               {"/usr/sbin/relaykeeper", "/usr/sbin"},
               {"/relaykeeper", "/"},
               {"build/server/relaykeeper", "build/server"}};
  // A bare name gives an empty folder, while a program directly under the root keeps its slash.
  for (const auto& c : cases) EXPECT_EQ(c.folder, server_commander::program_folder(c.program));
}

// The log of a server started with config in a folder of its own, and stopped by a signal
// that came before it even started: it starts, then stops.
std::string log_of_a_start(const std::string& config) {
  temp_folder folder;
  folder.write("relaykeeper-config.xml", config);
  // The working folder, the signal handler and the raised signal belong to a whole process, so
  // they are confined to a child.
  const child_result result = run_in_child([&](int channel) {
    if (chdir(folder.path().c_str()) != 0) return 100;
    server_settings registry;
    registry.parse_file("relaykeeper-config.xml");
    log_capture log;
    // Has to come before the raise, since the default action of SIGTERM would end the child at
    // once.
    shutdown_signal::install();
    std::raise(SIGTERM);
    server_commander commander("relaykeeper", std::nullopt);
    if (!commander.work(registry)) return 102;  // no public port configured: it serves
    std::string text;
    for (const std::string& line : log.lines()) text += line + "\n";
    // A short write counts as a failure too, so a log cut off on the way is not taken for a whole
    // one.
    return write(channel, text.data(), text.size()) == static_cast<ssize_t>(text.size()) ? 0
                                                                                         : 101;
  });
  // The child's codes 100, 101 and 102 tell which step failed. This is an EXPECT because ASSERT
  // cannot be used in a function that returns a value.
  EXPECT_TRUE(exited_with(result, 0)) << result.status;
  return result.output;
}

const char kServing[] =
    "<PUBLIC-INTERFACE><LOCAL-IP></LOCAL-IP></PUBLIC-INTERFACE>\n"
    "<VOD><PATH>./vod</PATH><ALLOW>3</ALLOW></VOD>\n";

TEST(ServerCommander, SignalStopsEverythingInOrder) {
  const std::string lines = log_of_a_start(kServing);
  const auto stopping = lines.find("[I] server_commander::command - stopping");
  const auto server_stop = lines.find("[E] server_standalone::stop - ");
  const auto pool_end = lines.find("io_thread_pool::thread end");
  ASSERT_NE(std::string::npos, stopping) << lines;
  EXPECT_LT(stopping, server_stop);
  EXPECT_LT(server_stop, pool_end);
}

// The sample configuration's password lets in whoever read it: a start says so, once.
TEST(ServerCommander, StartNamesTheSamplePassword) {
  const std::string warning =
      "[W] server_commander::prepare_server - the password of the web pages (WEBSERVER PASS) "
      "is still the sample configuration's";
  // The second password merely begins with the sample one, so a comparison of the first characters
  // alone would fail here.
  const struct {
    const char* pass;
    std::size_t lines;
  } cases[] = {{"8613", 1}, {"86130", 0}, {"", 0}};
  for (const auto& c : cases) {
    const std::string lines = log_of_a_start(std::string(kServing) +
                                             "<WEBSERVER><PORT>0</PORT><IP>127.0.0.1</IP><PASS>" +
                                             c.pass + "</PASS></WEBSERVER>\n");
    std::size_t found = 0;
    // The search resumes one character past the last hit, so a warning given twice is counted as 2
    // and fails the first case.
    for (std::size_t at = lines.find(warning); at != std::string::npos;
         at = lines.find(warning, at + 1)) {
      ++found;
    }
    EXPECT_EQ(found, c.lines) << c.pass << ":\n" << lines;
  }
}

}  // namespace
