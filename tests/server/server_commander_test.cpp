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
  for (const auto& c : cases) EXPECT_EQ(c.folder, server_commander::program_folder(c.program));
}

TEST(ServerCommander, SignalStopsEverythingInOrder) {
  temp_folder folder;
  folder.write("relaykeeper-config.xml",
               "<PUBLIC-INTERFACE><LOCAL-IP></LOCAL-IP></PUBLIC-INTERFACE>\n"
               "<VOD><PATH>./vod</PATH><ALLOW>3</ALLOW></VOD>\n");
  const child_result result = run_in_child([&](int channel) {
    if (chdir(folder.path().c_str()) != 0) return 100;
    server_settings registry;
    registry.parse_file("relaykeeper-config.xml");
    log_capture log;
    shutdown_signal::install();
    std::raise(SIGTERM);  // asked to stop before it even started: it starts, then stops
    server_commander commander("relaykeeper");
    if (!commander.work(registry)) return 102;  // no public port configured: it serves
    std::string text;
    for (const std::string& line : log.lines()) text += line + "\n";
    return write(channel, text.data(), text.size()) == static_cast<ssize_t>(text.size()) ? 0 : 101;
  });
  ASSERT_TRUE(exited_with(result, 0)) << result.status;
  const std::string& lines = result.output;
  const auto stopping = lines.find("[I] server_commander::command - stopping");
  const auto server_stop = lines.find("[E] server_standalone::stop - ");
  const auto pool_end = lines.find("io_thread_pool::thread end");
  ASSERT_NE(std::string::npos, stopping) << lines;
  EXPECT_LT(stopping, server_stop);
  EXPECT_LT(server_stop, pool_end);
}

}  // namespace
