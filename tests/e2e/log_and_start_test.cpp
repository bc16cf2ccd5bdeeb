// The log and the start of the built server, against hostile senders and a second start:
// what reaches the log from outside stays one line, a flood of refused datagrams adds a
// bounded number of lines, and a server that cannot open its port says so and ends.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include "core/byte_order.h"
#include "daemon_fixture.h"
#include "support/run_command.h"
#include "support/temp_folder.h"
#include "session/session_ids.h"

namespace {

using namespace e2e;
using rk_tools::receiver_report;
using rk_tools::receiver_status;
using bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

const auto kLoopback = boost::asio::ip::address_v4::loopback();

// A datagram as a receiver's request starts: the 12-byte header (payload type 96, kind 1),
// then a session message of `message_id` with `protocol_id`, `size` bytes in all.
bytes request(uint32_t protocol_id, uint32_t message_id, uint32_t ssrc, size_t size = 40) {
  bytes d(size, 0);
  d[0] = 0x80;
  d[1] = 0x60;
  if (size >= 12) {
    byte_order::store_le16(d.data() + 2, 1);
    byte_order::store_le32(d.data() + 4, ssrc ^ 0x5A5A);
    byte_order::store_le32(d.data() + 8, ssrc);
  }
  if (size >= 24) {
    byte_order::store_le32(d.data() + 12, protocol_id);
    byte_order::store_le32(d.data() + 16, static_cast<uint32_t>(size - 12));
    byte_order::store_le32(d.data() + 20, message_id);
  }
  return d;
}

using LogAndStart = daemon_fixture;

const std::regex kLogLine(R"(\[\d+\] \[[\d:.]+\] \[[DIWEF]\] \S.*)");

TEST_F(LogAndStart, NameWithALineFeedStaysOnItsLine) {
  const std::string name = "clip\n[F] forged line.bin";
  m_folder.write("vod/" + name, std::string(3000, 'x'));
  ASSERT_NO_FATAL_FAILURE(start());
  std::string data;
  const receiver_report r = receive(download_of(name), udp_port(), &data);
  EXPECT_EQ(r.status, receiver_status::complete) << r.message;
  EXPECT_EQ(data.size(), 3000u);
  ASSERT_NO_FATAL_FAILURE(stop_server());

  int naming = 0;
  for (const std::string& line : log_lines()) {
    EXPECT_TRUE(std::regex_match(line, kLogLine)) << line;
    naming += line.find("clip\\n[F] forged line.bin") != std::string::npos;
  }
  EXPECT_GE(naming, 1) << m_daemon->log_text();
}

// Refused datagrams of every kind from many ports, with a new SSRC each: each kind of line
// is written once and then only counted.
TEST_F(LogAndStart, FloodOfRefusedDatagramsAddsFewLines) {
  ASSERT_NO_FATAL_FAILURE(start());
  boost::asio::io_context io;
  std::vector<std::unique_ptr<boost::asio::ip::udp::socket>> senders;
  for (int i = 0; i < 32; ++i) {
    senders.push_back(std::make_unique<boost::asio::ip::udp::socket>(
        io, boost::asio::ip::udp::endpoint(kLoopback, 0)));
    senders.back()->non_blocking(true);
  }
  std::mt19937 random(21);
  const boost::asio::ip::udp::endpoint server(kLoopback, udp_port());
  const int kDatagrams = 20000;
  for (int n = 0; n < kDatagrams; ++n) {
    const uint32_t ssrc = random();
    bytes d;
    switch (n % 8) {
      case 0:
        d = request(0x12345678, V2_DOWNLOAD_SOURCE, ssrc);
        break;  // protocol id
      case 1:
        d = request(V2_PROTOCOL_ID, 0x7777 + n % 50, ssrc);
        break;  // unknown id
      case 2:
        d = request(V2_PROTOCOL_ID, V2_PORT_TEST, ssrc, 12 + n % 12);
        break;  // short
      case 3:
        d = request(V2_PROTOCOL_ID, V2_KEEP_ALIVE, ssrc);
        d[3] = 0;
        d[2] = 4;
        break;
      case 4:
        d = request(V2_PROTOCOL_ID, V2_KEEP_ALIVE, ssrc);
        d[1] = 0x61;
        break;
      case 5:  // session requests with bodies of random bytes, which the admission refuses
      case 6:
        d = request(V2_PROTOCOL_ID, n % 8 == 5 ? V2_DOWNLOAD_SOURCE : V2_PULL_SOURCE, ssrc,
                    24 + random() % 80);
        for (size_t i = 24; i < d.size(); ++i) d[i] = static_cast<uint8_t>(random());
        break;
      default:
        d.resize(1 + random() % 200);
        for (uint8_t& b : d) b = static_cast<uint8_t>(random());
    }
    boost::system::error_code ignored;  // a full socket buffer drops it: no matter
    senders[n % senders.size()]->send_to(boost::asio::buffer(d), server, 0, ignored);
  }
  // A download after the flood: the server still serves, and has read the flood.
  std::string data;
  const receiver_report r = receive(download_of("random.bin"), udp_port(), &data);
  EXPECT_EQ(r.status, receiver_status::complete) << r.message;
  ASSERT_NO_FATAL_FAILURE(stop_server());

  const std::vector<std::string> lines = log_lines();
  const std::string text = m_daemon->log_text();
  const auto count = [&](const std::string& part) {
    int n = 0;
    for (const std::string& line : lines) n += line.find(part) != std::string::npos;
    return n;
  };
  EXPECT_EQ(count("acceptors_interface::on_udp_acceptor_message - protocol id error"), 1) << text;
  EXPECT_EQ(count("acceptors_interface::on_udp_acceptor_message - unknown message id"), 1)
      << text;
  for (const char* part : {"UDPAcceptor::handleReceive - error = packet too small",
                           "UDPAcceptor::handleReceive - UNEXPECTED MSG TYPE",
                           "UDPAcceptor::handleReceive - INCORRECT PAYLOAD TYPE"}) {
    EXPECT_LE(count(part), 1) << part;
  }
  // A start, one download and a stop write a few dozen lines; the flood alone would have
  // written thousands.
  EXPECT_LT(lines.size(), 120u) << text;
}

// A second server started in the folder of a running one finds the first's pid file: it
// leaves the file alone, says so on standard error and in the log, ends with status 1, and
// the first serves on.
TEST_F(LogAndStart, SecondStartInTheSameFolderExitsWithAMessage) {
  ASSERT_NO_FATAL_FAILURE(start());
  const std::string first = read_text(folder() / "relaykeeper.pid");
  EXPECT_EQ(first, std::to_string(m_daemon->pid()) + "\n");
  daemon_process second(folder(), folder() / "log");
  EXPECT_EQ(second.launch(kStartMs), 1);
  const std::string says = "cannot serve: another server runs in this folder as process " +
                           std::to_string(m_daemon->pid()) + " (relaykeeper.pid)";
  EXPECT_EQ(second.standard_error(), "relaykeeper: " + says + "\n");
  EXPECT_NE(m_daemon->log_text().find("[F] relaykeeper - " + says), std::string::npos);
  EXPECT_EQ(read_text(folder() / "relaykeeper.pid"), first);
  EXPECT_TRUE(second.wait_for_processes_left(1, kStartMs))
      << second.processes_left() << " server processes left; only the first should run";

  std::string data;
  const receiver_report r = receive(download_of("random.bin"), udp_port(), &data);
  EXPECT_EQ(r.status, receiver_status::complete) << r.message;
}

// The stop command as the README gives it, run from the folder above the server's (the
// checkout root, for the start script's run/), stops a server started by a relative path,
// which a search by the program's absolute path did not find; the server removes its pid
// file as it ends.
TEST_F(LogAndStart, TheReadmesStopCommandStopsAServerStartedByARelativePath) {
  const std::string readme = read_text(RK_README);
  const std::string command_start = "kill $(cat run/relaykeeper.pid)";
  ASSERT_NE(readme.find("\n    " + command_start + "\n"), std::string::npos)
      << "the README gives the stop command on a line of its own";
  m_launch.relative_path = true;
  ASSERT_NO_FATAL_FAILURE(start());
  // The checkout root stands beside the server's folder: run/ is a link to it.
  temp_folder root;
  fs::create_directory_symlink(folder(), root.file("run"));
  const tool_result stopped =
      run_command("cd '" + root.path().string() + "' && " + command_start);
  EXPECT_EQ(stopped.exit_code, 0) << stopped.output;
  EXPECT_EQ(m_daemon->wait_for_exit(10000), 0);
  EXPECT_FALSE(fs::exists(folder() / "relaykeeper.pid"));
}

// A log folder that is missing is said on standard error before the server detaches; the
// server serves all the same, without a log, and its pid file names it.
TEST_F(LogAndStart, AMissingLogFolderIsSaidOnStandardError) {
  fs::remove_all(folder() / "log");
  ASSERT_NO_FATAL_FAILURE(start());
  EXPECT_EQ(
      m_daemon->standard_error(),
      "relaykeeper: the log folder \"./log\" cannot be used (it does not exist); the server "
      "runs without a log\n");
  std::string data;
  const receiver_report r = receive(download_of("random.bin"), udp_port(), &data);
  EXPECT_EQ(r.status, receiver_status::complete) << r.message;
  EXPECT_TRUE(m_daemon->signal(SIGTERM));
  EXPECT_EQ(m_daemon->wait_for_exit(10000), 0);
}

}  // namespace
