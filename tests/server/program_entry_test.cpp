#include "server/program_entry.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include "support/child_process.h"
#include "support/temp_folder.h"

namespace {

// Runs the program in a child whose working folder holds `config` (none when null) and
// whose standard error is the test's channel.
child_result run_program(const char* config, const temp_folder& folder = temp_folder()) {
  if (config) folder.write("relaykeeper-config.xml", config);
  return run_in_child([&](int channel) {
    if (chdir(folder.path().c_str()) != 0) return 100;
    dup2(channel, 2);
    char name[] = "relaykeeper";
    char* argv[] = {name, nullptr};
    return program_entry(1, argv);
  });
}

TEST(ProgramEntry, UnusableConfigurationIsReportedBeforeDetaching) {
  const struct {
    const char* name;
    const char* config;
    std::string says;
  } cases[] = {
      {"missing file", nullptr, "relaykeeper: cannot read relaykeeper-config.xml: "},
      {"not XML", "<LIMITS><CLIENTS>4</LIMITS>",
       "relaykeeper: cannot read relaykeeper-config.xml: "},
      {"web address a name", "<WEBSERVER><IP>localhost</IP></WEBSERVER>",
       "relaykeeper: relaykeeper-config.xml: WEBSERVER IP \"localhost\" is not an IPv4 address"},
      {"web address short", "<WEBSERVER><IP>10.1.2</IP></WEBSERVER>",
       "relaykeeper: relaykeeper-config.xml: WEBSERVER IP \"10.1.2\" is not an IPv4 address"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const child_result result = run_program(c.config);
    EXPECT_TRUE(exited_with(result, 2)) << result.status;
    EXPECT_EQ(0u, result.output.find(c.says)) << result.output;
  }
}

// A second server in the same folder finds its port taken by the first: it cannot serve, so
// it says why and ends with status 1 instead of staying resident with nothing to do.
class ProgramThatCannotServe : public ::testing::Test {
 protected:
  // A configuration whose public port is taken, with `more` after it.
  std::string config(const std::string& more = "") const {
    return "<PUBLIC-INTERFACE><PORT>" + port +
           "</PORT><LOCAL-IP>127.0.0.1</LOCAL-IP></PUBLIC-INTERFACE>\n"
           "<WEBSERVER><PORT>0</PORT><IP>127.0.0.1</IP></WEBSERVER>\n" +
           more;
  }
  std::string port_taken() const {
    return "relaykeeper: cannot serve: no public port could be opened (port " + port + ": " +
           make_error_code(boost::asio::error::address_in_use).message() + ")\n";
  }

  boost::asio::io_context io;
  const boost::asio::ip::udp::socket first{
      io, boost::asio::ip::udp::endpoint(boost::asio::ip::address_v4::loopback(), 0)};
  const std::string port = std::to_string(first.local_endpoint().port());
};

TEST_F(ProgramThatCannotServe, ServerThatCannotOpenItsPortsExitsWithTheReason) {
  temp_folder folder;
  const child_result result = run_program(config().c_str(), folder);
  EXPECT_TRUE(exited_with(result, 1)) << result.status;
  EXPECT_EQ(port_taken(), result.output);
  EXPECT_FALSE(std::filesystem::exists(folder.file("relaykeeper.pid")))
      << "a server that did not serve leaves no pid file";
}

// A log folder the server cannot write in is said on standard error before the server
// detaches; the log would be the only other place, and it is off.
TEST_F(ProgramThatCannotServe, ALogFolderThatCannotBeUsedIsSaidOnStandardError) {
  const struct {
    const char* name;
    const char* folder;
    const char* says;
  } cases[] = {
      {"missing", "./log", "(it does not exist)"},
      {"a file", "./relaykeeper-config.xml", "(it is not a folder)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string logging =
        std::string("<LOGGING><LEVEL>2</LEVEL><FILE>") + c.folder + "</FILE></LOGGING>\n";
    const child_result result = run_program(config(logging).c_str());
    EXPECT_TRUE(exited_with(result, 1)) << result.status;
    EXPECT_EQ(std::string("relaykeeper: the log folder \"") + c.folder + "\" cannot be used " +
                  c.says + "; the server runs without a log\n" + port_taken(),
              result.output);
  }
}

// A second server in the folder of a running one: the pid file names the first, which a
// second start must not overwrite, or the stop command would no longer find the first.
TEST_F(ProgramThatCannotServe, APidFileOfALiveServerIsLeftAndTheStartSaysWhose) {
  temp_folder folder;
  // This test program stands for the running server: the child is a process of the same
  // program, and this one is alive.
  const std::string first_server = std::to_string(::getpid()) + "\n";
  const auto pid_path = folder.write("relaykeeper.pid", first_server);
  const child_result result = run_program(config().c_str(), folder);
  EXPECT_TRUE(exited_with(result, 1)) << result.status;
  EXPECT_EQ("relaykeeper: cannot serve: another server runs in this folder as process " +
                std::to_string(::getpid()) + " (relaykeeper.pid)\n",
            result.output);
  EXPECT_EQ(read_text(pid_path), first_server);
}

}  // namespace
