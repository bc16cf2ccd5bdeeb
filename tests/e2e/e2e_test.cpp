// The built server program against the test receiver and the lossy relay over loopback:
// each test starts the program in a folder of its own with its own configuration and files.
#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>

#include "daemon_process.h"
#include "server/demo_stream.h"
#include "server/temp_folder.h"
#include "tools/receiver/udp_receiver.h"
#include "tools/relay/lossy_relay.h"

namespace {

namespace fs = std::filesystem;
using rk_tools::receiver_report;
using rk_tools::receiver_settings;
using rk_tools::receiver_status;

const auto kLoopback = boost::asio::ip::address_v4::loopback();
const int kStartMs = 60000;  // a loaded machine, or a sanitizer, makes start-up slow
const int kDemoSeconds = 30;
const size_t kRandomSize = 2 * 1024 * 1024;

// A port nobody uses right now; the kernel hands out a fresh one for each bind to 0.
template <typename Protocol>
uint16_t free_port() {
  boost::asio::io_context io;
  typename Protocol::socket socket(io, typename Protocol::endpoint(Protocol::v4(), 0));
  return socket.local_endpoint().port();
}

std::string random_bytes(size_t size) {
  std::mt19937 random(20771);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random() & 0xFF);
  return bytes;
}

receiver_settings download_of(const std::string& path) {
  receiver_settings s;
  s.path = path;
  s.arq.request_delay_ms = 5;
  s.arq.retry_ms = 50;
  s.arq.max_requests = 200;
  return s;
}

receiver_settings play_of(const std::string& path, const std::string& node) {
  receiver_settings s;
  s.what = receiver_settings::mode::play;
  s.path = path;
  s.node_id = node;
  s.session_id = node + "-session";
  return s;
}

receiver_report receive(const receiver_settings& settings, uint16_t port, std::string* data,
                        int64_t time_limit_ms = 60000) {
  rk_tools::udp_receiver receiver(settings, {kLoopback, port},
                                  [data](const uint8_t* d, size_t n) {
                                    if (data) data->append(reinterpret_cast<const char*>(d), n);
                                  });
  return receiver.run(time_limit_ms);
}

// A receiver on a thread of its own, for tests that need a session open while they act.
class background_receiver {
 public:
  background_receiver(const receiver_settings& settings, uint16_t port)
      : m_receiver(settings, {kLoopback, port}, [this](const uint8_t*, size_t n) {
          std::lock_guard<std::mutex> hold(m_lock);
          m_bytes += n;
          m_changed.notify_all();
        }) {
    m_thread = std::thread([this] {
      receiver_report report = m_receiver.run(120000);
      std::lock_guard<std::mutex> hold(m_lock);
      m_report = std::move(report);
      m_done = true;
      m_changed.notify_all();
    });
  }
  ~background_receiver() {
    m_receiver.cancel();
    m_thread.join();
  }

  // true once media arrived; false when the session ended first or the deadline passed.
  bool wait_for_media() {
    std::unique_lock<std::mutex> hold(m_lock);
    m_changed.wait_for(hold, std::chrono::seconds(60), [this] { return m_bytes > 0 || m_done; });
    return m_bytes > 0;
  }
  receiver_report wait_for_end() {
    std::unique_lock<std::mutex> hold(m_lock);
    m_changed.wait_for(hold, std::chrono::seconds(60), [this] { return m_done; });
    return m_report;
  }

 private:
  rk_tools::udp_receiver m_receiver;
  std::mutex m_lock;
  std::condition_variable m_changed;
  uint64_t m_bytes = 0;
  bool m_done = false;
  receiver_report m_report;
  std::thread m_thread;
};

class EndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    fs::create_directories(m_folder.path() / "log");
    fs::create_directories(m_folder.path() / "vod/folder");
    ASSERT_TRUE(m_demo.write(m_folder.path() / "vod/demo.ts", error)) << error;
    m_random = random_bytes(kRandomSize);
    m_folder.write("vod/random.bin", m_random);
    m_daemon = std::make_unique<daemon_process>(m_folder.path(), m_folder.path() / "log");
  }

  void TearDown() override {
    if (HasFailure())
      std::cerr << "server standard error:\n" << m_daemon->standard_error() << "server log:\n"
                << m_daemon->log_text() << std::endl;
    m_daemon.reset();
  }

  void write_config(int clients) {
    m_udp_port = free_port<boost::asio::ip::udp>();
    m_web_port = free_port<boost::asio::ip::tcp>();
    m_folder.write("relaykeeper-config.xml",
                   "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                   "<ID>e2e-server</ID>\n"
                   "<LOGGING><LEVEL>2</LEVEL><FILE>./log</FILE></LOGGING>\n"
                   "<LIMITS><CLIENTS>" + std::to_string(clients) +
                   "</CLIENTS><SOURCES>1</SOURCES><VODBITRATE>100000</VODBITRATE></LIMITS>\n"
                   "<PUBLIC-INTERFACE><PORT>" + std::to_string(m_udp_port) +
                   "</PORT><LOCAL-IP></LOCAL-IP></PUBLIC-INTERFACE>\n"
                   "<VOD><PATH>./vod</PATH><ALLOW>3</ALLOW></VOD>\n"
                   "<WEBSERVER><PORT>" + std::to_string(m_web_port) +
                   "</PORT><IP>127.0.0.1</IP><PASS>8613</PASS>"
                   "<ADMIN-PASS>9147</ADMIN-PASS></WEBSERVER>\n");
  }

  void start(int clients = 100) {
    write_config(clients);
    ASSERT_EQ(m_daemon->launch(kStartMs), 0);
    ASSERT_TRUE(m_daemon->wait_until_serving(m_udp_port, kStartMs));
  }

  void expect_download_works() {
    std::string data;
    const receiver_report r = receive(download_of("random.bin"), m_udp_port, &data);
    EXPECT_EQ(r.status, receiver_status::complete) << r.message;
    EXPECT_TRUE(data == m_random) << "received " << data.size() << " bytes";
  }

  temp_folder m_folder;
  const demo_stream m_demo{kDemoSeconds};
  std::string m_random;
  std::unique_ptr<daemon_process> m_daemon;
  uint16_t m_udp_port = 0;
  uint16_t m_web_port = 0;
};

TEST_F(EndToEnd, DownloadsAFileByteForByte) {
  ASSERT_NO_FATAL_FAILURE(start());
  expect_download_works();
}

TEST_F(EndToEnd, DownloadRecoversFromLossAndBursts) {
  ASSERT_NO_FATAL_FAILURE(start());
  rk_tools::relay_settings rs;
  rs.server = {kLoopback, m_udp_port};
  rs.down.loss = 0.05;
  rs.down.burst_rate = 0.005;
  rs.down.burst_length = 8;
  rs.down.seed = 5;
  rs.up.loss = 0.05;
  rs.up.seed = 6;
  rk_tools::lossy_relay relay(rs);
  relay.start();
  std::string data;
  const receiver_report r = receive(download_of("random.bin"), relay.port(), &data, 110000);
  relay.stop();
  EXPECT_EQ(r.status, receiver_status::complete) << r.message;
  EXPECT_TRUE(data == m_random) << "received " << data.size() << " bytes";
  EXPECT_GT(relay.down().bursts, 0u);
  EXPECT_GT(r.recovered, 0u);
}

// Plays the demo stream from its start for six seconds.
receiver_report play_six_seconds(uint16_t port, std::string& data) {
  receiver_settings s = play_of("demo.ts", "viewer");
  s.play_ms = 6000;
  return receive(s, port, &data);
}

TEST_F(EndToEnd, StreamsIntactAndInOrder) {
  ASSERT_NO_FATAL_FAILURE(start());
  std::string data;
  const receiver_report r = play_six_seconds(m_udp_port, data);
  EXPECT_EQ(r.status, receiver_status::complete) << r.message;
  const std::vector<uint8_t>& ts = m_demo.transport_stream();
  ASSERT_GT(data.size(), 0u);
  ASSERT_LE(data.size(), ts.size());
  EXPECT_TRUE(std::equal(data.begin(), data.end(), ts.begin(),
                         [](char a, uint8_t b) { return static_cast<uint8_t>(a) == b; }))
      << "the stream is not the file's beginning";
  EXPECT_EQ(r.reply.duration_ms / 1000, static_cast<uint32_t>(kDemoSeconds - 1));
}

TEST_F(EndToEnd, StreamsAtTheIndexBitRate) {
  ASSERT_NO_FATAL_FAILURE(start());
  std::string data;
  const receiver_report r = play_six_seconds(m_udp_port, data);
  EXPECT_EQ(r.status, receiver_status::complete) << r.message;
  const double index_rate = m_demo.transport_stream().size() * 8.0 / kDemoSeconds;
  EXPECT_NEAR(r.bitrate(), index_rate, index_rate * 0.2)
      << r.payload_bytes << " bytes from " << r.first_media_ms << " ms to " << r.last_media_ms
      << " ms; the server gave the duration as " << r.reply.duration_ms << " ms";
}

TEST_F(EndToEnd, AnswersSeekPauseAndResume) {
  ASSERT_NO_FATAL_FAILURE(start());
  receiver_settings s = play_of("demo.ts", "viewer");
  using type = rk_tools::playback_command::type;
  s.commands = {{type::pause, 0, 1000}, {type::resume, 0, 2000}, {type::seek_percent, 50, 3000}};
  s.play_ms = 5000;
  const receiver_report r = receive(s, m_udp_port, nullptr);
  EXPECT_EQ(r.status, receiver_status::complete) << r.message;
  ASSERT_EQ(r.commands.size(), 3u);
  for (const rk_tools::command_outcome& c : r.commands)
    EXPECT_EQ(c.result, 0) << "command " << static_cast<int>(c.command.what);
}

TEST_F(EndToEnd, RefusesBadRequestsAndGoesOnServing) {
  ASSERT_NO_FATAL_FAILURE(start());
  struct refusal {
    const char* name;
    std::string path;
    uint32_t result;
  };
  // A name with a NUL in it is refused as a malformed request, before any file is looked up.
  const refusal refusals[] = {
      {"missing file", "nothing-here.bin", 10},
      {"configuration above the folder", "../relaykeeper-config.xml", 10},
      {"folder", "folder", 10},
      {"name with a NUL", std::string("demo.ts\0.bin", 12), 1},
  };
  for (const refusal& c : refusals) {
    const receiver_report r = receive(download_of(c.path), m_udp_port, nullptr);
    EXPECT_EQ(r.status, receiver_status::refused) << c.name << ": " << r.message;
    EXPECT_EQ(r.reply.result, c.result) << c.name;
  }

  background_receiver first(play_of("demo.ts", "viewer"), m_udp_port);
  ASSERT_TRUE(first.wait_for_media());
  receiver_settings again = play_of("demo.ts", "viewer");
  again.session_id = "another-session";
  const receiver_report r = receive(again, m_udp_port, nullptr);
  EXPECT_EQ(r.status, receiver_status::refused) << r.message;
  EXPECT_EQ(r.reply.result, 8u);

  expect_download_works();
}

TEST_F(EndToEnd, RefusesAClientBeyondTheLimit) {
  ASSERT_NO_FATAL_FAILURE(start(1));
  background_receiver first(play_of("demo.ts", "first"), m_udp_port);
  ASSERT_TRUE(first.wait_for_media());
  const receiver_report r = receive(play_of("demo.ts", "second"), m_udp_port, nullptr);
  EXPECT_EQ(r.status, receiver_status::refused) << r.message;
  EXPECT_EQ(r.reply.result, 3u);
}

TEST_F(EndToEnd, TerminationStopsEveryReceiverAndExitsCleanly) {
  ASSERT_NO_FATAL_FAILURE(start());
  background_receiver first(play_of("demo.ts", "first"), m_udp_port);
  background_receiver second(play_of("demo.ts", "second"), m_udp_port);
  ASSERT_TRUE(first.wait_for_media());
  ASSERT_TRUE(second.wait_for_media());
  ASSERT_TRUE(m_daemon->signal(SIGTERM));
  EXPECT_EQ(m_daemon->wait_for_exit(5000), 0);
  for (const receiver_report& r : {first.wait_for_end(), second.wait_for_end()}) {
    EXPECT_EQ(r.status, receiver_status::server_stopped) << r.message;
    EXPECT_EQ(r.server_stop_reason, 4);
  }
}

TEST_F(EndToEnd, MalformedConfigurationExitsWithAMessage) {
  m_folder.write("relaykeeper-config.xml", "<ID>broken</ID>\n<LIMITS><CLIENTS>1</LIMITS>\n");
  EXPECT_EQ(m_daemon->launch(kStartMs), 2);
  EXPECT_NE(m_daemon->standard_error().find("relaykeeper: "), std::string::npos)
      << m_daemon->standard_error();
  EXPECT_EQ(m_daemon->processes_left(), 0);
}

}  // namespace
