/*
 * Gives the end-to-end tests a server of their own in a temporary folder, and receivers to use
 * against it. SetUp() lays out the folder and its media but launches nothing; start() picks the
 * ports, writes the configuration, launches the server and waits until it answers, and only then
 * do the page, log and client helpers have something to read. receive() runs a receiver in the
 * caller's thread, while background_receiver runs one in its own and shares its data, answer count
 * and report under one mutex, with one condition variable for all the waits.
 */
#include "daemon_fixture.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <sstream>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>

#include "support/headless_browser.h"
#include "support/poll_until.h"
#include "support/run_command.h"

namespace e2e {

namespace fs = std::filesystem;
using rk_tools::receiver_report;
using rk_tools::receiver_settings;

const int kStartMs = 60000;
const int kDemoSeconds = 30;
const char kWebPassword[] = "8613";

namespace {

const auto kLoopback = boost::asio::ip::address_v4::loopback();
const size_t kRandomSize = 2 * 1024 * 1024;

// The first port of the range the kernel hands out for binds to port 0.
uint16_t first_ephemeral_port() {
  std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
  unsigned first = 0;
  // A file reading "32768 60999" gives 32768; one that is missing, unreadable or out of range
  // gives the same number as a fallback.
  return range >> first && first > 1024 && first <= 65535 ? static_cast<uint16_t>(first) : 32768;
}

// A free port below the kernel's own range: a port the kernel handed out (a bind to 0) was
// free only until the server bound it, and meanwhile any test's receiver socket, bound to 0,
// could be given the same one, so the server found it in use.
template <typename Protocol>
uint16_t free_port() {
  constexpr unsigned kLowest = 10000;
  const unsigned first = first_ephemeral_port();
  static std::mt19937 random(std::random_device{}());
  boost::asio::io_context io;
  // With first at 32768 the ports tried are 10000 to 32767. The test on kLowest keeps the divisor
  // below from being zero or wrapping round; when it fails, or after 1000 ports in use, the kernel
  // chooses.
  for (int attempt = 0; first > kLowest && attempt < 1000; ++attempt) {
    const auto port = static_cast<uint16_t>(kLowest + random() % (first - kLowest));
    typename Protocol::socket socket(io, Protocol::v4());
    boost::system::error_code error;
    socket.bind(typename Protocol::endpoint(Protocol::v4(), port), error);
    // The probing socket closes on return, which frees the port for the server to bind.
    if (!error) return port;
  }
  typename Protocol::socket socket(io, typename Protocol::endpoint(Protocol::v4(), 0));
  return socket.local_endpoint().port();
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A failing test's log, with the middle of a long one left out: a flood may have written
// millions of lines.
std::string shortened(const std::string& text) {
  // Up to 400 lines come back untouched; of 1000, the first and last 200 are kept and the line
  // between them says that 600 were left out.
  constexpr size_t kEnds = 200;
  const std::vector<std::string> lines = lines_of(text);
  if (lines.size() <= 2 * kEnds) return text;
  std::string out;
  for (size_t i = 0; i < kEnds; ++i) out += lines[i] + "\n";
  out += "... " + std::to_string(lines.size() - 2 * kEnds) + " lines left out ...\n";
  for (size_t i = lines.size() - kEnds; i < lines.size(); ++i) out += lines[i] + "\n";
  return out;
}

std::string random_bytes(size_t size) {
  // The fixed seed gives the same bytes on each run, so a failed comparison can be repeated.
  std::mt19937 random(20771);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random() & 0xFF);
  return bytes;
}

}  // namespace

// UDP and TCP ports are separate, so each is probed with its own protocol.
uint16_t free_udp_port() { return free_port<boost::asio::ip::udp>(); }
uint16_t free_tcp_port() { return free_port<boost::asio::ip::tcp>(); }

// Adds up the voluntary context switches of the threads the process has now. A process that is
// gone gives 0, and an ended thread takes its count with it, so compare two readings only while
// the threads stay the same.
int64_t sleeps_of(pid_t pid) {
  int64_t total = 0;
  std::error_code error;
  const fs::path tasks = "/proc/" + std::to_string(pid) + "/task";
  for (const auto& task : fs::directory_iterator(tasks, error)) {
    std::ifstream status(task.path() / "status");
    for (std::string line; std::getline(status, line);) {
      // Matching at position 0 keeps out the "nonvoluntary" line; 24 is the length of the label,
      // colon included.
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0) total += std::stoll(line.substr(24));
    }
  }
  return total;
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
  // Node "viewer" gets the session "viewer-session", so receivers with different nodes have
  // different sessions.
  s.session_id = node + "-session";
  return s;
}

receiver_report receive(const receiver_settings& settings, uint16_t port, std::string* data,
                        int64_t time_limit_ms) {
  rk_tools::udp_receiver receiver(settings, {kLoopback, port},
                                  [data](const uint8_t* d, size_t n) {
                                    // data may be null when only the report matters; otherwise the
                                    // bytes are added to what it already holds.
                                    if (data) data->append(reinterpret_cast<const char*>(d), n);
                                  });
  return receiver.run(time_limit_ms);
}

background_receiver::background_receiver(const receiver_settings& settings, uint16_t port)
    : m_receiver(counting_answers(settings), {kLoopback, port},
                 [this](const uint8_t* d, size_t n) {
                   std::lock_guard<std::mutex> hold(m_lock);
                   m_data.append(reinterpret_cast<const char*>(d), n);
                   m_changed.notify_all();
                 }) {
  // Started in the body, when the members that the callbacks use have all been made.
  m_thread = std::thread([this] {
    // Run without the lock: the data and answer callbacks take it themselves and would deadlock if
    // it were held here.
    receiver_report report = m_receiver.run(120000);
    std::lock_guard<std::mutex> hold(m_lock);
    m_report = std::move(report);
    m_done = true;
    m_changed.notify_all();
  });
}

background_receiver::~background_receiver() {
  // Must come before the join, which would otherwise last until the run ended by itself.
  m_receiver.cancel();
  m_thread.join();
}

bool background_receiver::wait_for_media() {
  std::unique_lock<std::mutex> hold(m_lock);
  // m_done ends the wait early when the receiver stops without any data; one that stopped after
  // receiving some still counts as true.
  m_changed.wait_for(hold, std::chrono::seconds(60),
                     [this] { return !m_data.empty() || m_done; });
  return !m_data.empty();
}

// Replaces an answer_observer the caller may have set with one that counts.
receiver_settings background_receiver::counting_answers(receiver_settings settings) {
  settings.answer_observer = [this](const rk_tools::command_outcome&) {
    std::lock_guard<std::mutex> hold(m_lock);
    ++m_answers;
    m_changed.notify_all();
  };
  return settings;
}

// The count runs from the start of the receiver, not from this call: to wait for a second answer,
// pass 2.
bool background_receiver::wait_for_answers(int count) {
  std::unique_lock<std::mutex> hold(m_lock);
  m_changed.wait_for(hold, std::chrono::seconds(60),
                     [this, count] { return m_answers >= count || m_done; });
  return m_answers >= count;
}

std::string background_receiver::payload() {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_data;
}

// The thread stores the report just before it sets m_done; if the 60 seconds run out first,
// m_report is returned as it stands.
receiver_report background_receiver::wait_for_end() {
  std::unique_lock<std::mutex> hold(m_lock);
  m_changed.wait_for(hold, std::chrono::seconds(60), [this] { return m_done; });
  return m_report;
}

void daemon_fixture::SetUp() {
  std::string error;
  fs::create_directories(folder() / "log");
  fs::create_directories(folder() / "html");
  // Makes vod on the way, where the two media files go.
  fs::create_directories(folder() / "vod/folder");
  ASSERT_TRUE(m_demo.write(folder() / "vod/demo.ts", error)) << error;
  // Kept so that a test can compare a download of random.bin with it.
  m_random = random_bytes(kRandomSize);
  m_folder.write("vod/random.bin", m_random);
  m_daemon = std::make_unique<daemon_process>(folder(), folder() / "log");
}

void daemon_fixture::TearDown() {
  if (HasFailure())
    std::cerr << "server standard error:\n"
              << m_daemon->standard_error() << "server log:\n"
              << shortened(m_daemon->log_text()) << std::endl;
  m_daemon.reset();
}

// more_config goes in after the last element, so it must be made of whole top-level elements. The
// assertions leave only this method, so a caller wraps it in ASSERT_NO_FATAL_FAILURE to stop as
// well.
void daemon_fixture::start(int clients, const std::string& more_config) {
  m_udp_port = free_udp_port();
  m_web_port = free_tcp_port();
  m_folder.write("relaykeeper-config.xml",
                 "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                 "<ID>e2e-server</ID>\n"
                 "<LOGGING><LEVEL>2</LEVEL><FILE>./log</FILE></LOGGING>\n"
                 "<LIMITS><CLIENTS>" +
                     std::to_string(clients) +
                     "</CLIENTS><SOURCES>1</SOURCES><VODBITRATE>100000</VODBITRATE></LIMITS>\n"
                     "<PUBLIC-INTERFACE><PORT>" +
                     std::to_string(m_udp_port) +
                     "</PORT><LOCAL-IP></LOCAL-IP></PUBLIC-INTERFACE>\n"
                     "<VOD><PATH>./vod</PATH><ALLOW>3</ALLOW></VOD>\n"
                     "<WEBSERVER><PORT>" +
                     std::to_string(m_web_port) + "</PORT><IP>127.0.0.1</IP><PASS>" +
                     kWebPassword +
                     "</PASS>"
                     "<ADMIN-PASS>9147</ADMIN-PASS></WEBSERVER>\n" +
                     more_config);
  ASSERT_EQ(m_daemon->launch(kStartMs, m_launch), 0);
  ASSERT_TRUE(m_daemon->wait_until_serving(m_udp_port, kStartMs));
  ASSERT_TRUE(m_daemon->wait_until_listening(m_web_port, kStartMs));
}

std::string daemon_fixture::site_url(const std::string& path) const {
  // path follows the port directly and so has to begin with a slash.
  return "http://admin:" + std::string(kWebPassword) +
         "@127.0.0.1:" + std::to_string(m_web_port) + path;
}

bool daemon_fixture::log_shows(const std::string& text) const {
  return poll_until(std::chrono::seconds(10), std::chrono::milliseconds(100),
                    [&] { return m_daemon->log_text().find(text) != std::string::npos; });
}

std::string daemon_fixture::page(const std::string& path) const {
  // The single quotes keep ? and & from the shell, so path may not hold one itself. Without -f,
  // curl exits with 0 for an HTTP error too, and the error page is returned as text.
  const tool_result got = run_command("curl -s --max-time 10 '" + site_url(path) + "'");
  EXPECT_EQ(got.exit_code, 0) << path << ": " << got.output;
  return got.output;
}

int daemon_fixture::clients() const {
  const std::string status = page("/api/status");
  const std::string open = "<clients>";
  const std::size_t at = status.find(open);
  // atoi() stops at the closing tag: "<clients>3</clients>" gives 3. A page without the tag gives
  // -1, which cannot be taken for an empty server.
  return at == std::string::npos ? -1 : std::atoi(status.c_str() + at + open.size());
}

int daemon_fixture::wait_for_clients(int want, std::chrono::milliseconds limit) const {
  int now = -1;
  // The last count is kept and returned even when the time runs out, so a failed comparison shows
  // what was there instead.
  poll_until(limit, std::chrono::milliseconds(100), [&] { return (now = clients()) == want; });
  return now;
}

std::vector<std::string> daemon_fixture::log_lines() const {
  std::vector<std::string> lines;
  for (const std::string& line : lines_of(m_daemon->log_text())) {
    if (line.rfind("--- ", 0) == 0 || line.rfind("Vorn ver. ", 0) == 0 ||
        line.rfind("---------------------------------", 0) == 0) {
      continue;
    }
    lines.push_back(line);
  }
  return lines;
}

void daemon_fixture::stop_server() {
  ASSERT_TRUE(m_daemon->signal(SIGTERM));
  ASSERT_EQ(m_daemon->wait_for_exit(10000), 0);
}

// Lines that differ only in digits count as one kind: "client 12 lost" and "client 7 lost" make "2
// x client  lost".
std::string daemon_fixture::most_frequent(const std::vector<std::string>& lines, size_t kinds) {
  std::map<std::string, size_t> counts;
  for (const std::string& line : lines) {
    // Without the digits, the prefixes' process id and time go with the numbers that vary.
    std::string kind;
    for (char c : line)
      if (!std::isdigit(static_cast<unsigned char>(c))) kind += c;
    ++counts[kind];
  }
  std::vector<std::pair<size_t, std::string>> order;
  for (const auto& c : counts) order.emplace_back(c.second, c.first);
  // Sorting from the back puts the highest count first; equal counts go by text, in reverse order.
  std::sort(order.rbegin(), order.rend());
  std::string out;
  for (size_t i = 0; i < order.size() && i < kinds; ++i)
    out += std::to_string(order[i].first) + " x " + order[i].second + "\n";
  return out;
}

void daemon_fixture::install_page(
    const fs::path& source,
    const std::vector<std::pair<std::string, std::string>>& replace) const {
  // Only the file name of source is kept, so a page of the same name installed earlier is
  // replaced.
  write_text(folder() / "html" / source.filename(), headless_browser::page_from(source, replace));
}

fs::path daemon_fixture::browser_page(const std::string& name) {
  return fs::path(RK_E2E_BROWSER_PAGES) / name;
}

void daemon_fixture::install_check_page(
    const std::string& name,
    const std::vector<std::pair<std::string, std::string>>& replace) const {
  install_page(browser_page(name), replace);
  // The script goes in beside the page, with no replacements passed for it.
  install_page(RK_CHECK_PAGE_SCRIPT);
}

}  // namespace e2e
