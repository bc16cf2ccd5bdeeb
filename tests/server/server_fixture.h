#ifndef RELAYKEEPER_TESTS_SERVER_SERVER_FIXTURE_H
#define RELAYKEEPER_TESTS_SERVER_SERVER_FIXTURE_H

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "config/id_setting.h"
#include "config/limits_setting.h"
#include "config/localts_client_setting.h"
#include "config/public_interface_setting.h"
#include "config/server_settings.h"
#include "config/threads_setting.h"
#include "config/vod_setting.h"
#include "tools/demo/demo_stream.h"
#include "server/server_standalone.h"
#include "session/download_sink.h"
#include "support/temp_folder.h"

// A download session that was never started, with the figures a test wants it to report and
// a record of the stop reasons it was asked to send. Its receiver counts as heard unless
// the test makes it silent.
class probe_sink : public download_sink {
 public:
  probe_sink(boost::asio::io_context& io, const std::string& file, const std::string& node,
             const std::string& session)
      : download_sink(nullptr, io, file, node_guid(node), session_guid(session),
                      stream_guid(file), 0, false) {}

  // Something arrives from the receiver, as the channel would hand it over.
  void hear() { note_heard(); }

  int life_time() override { return seconds; }
  bool get_send_stats(NetSendStats* net, ArqSendStats* arq, int* limit, int* rate) override {
    download_sink::get_send_stats(net, arq, limit, rate);
    if (net) net->kbytes = kbytes;
    return true;
  }
  bool disconnect(v2StopReason reason) override {
    std::lock_guard<std::mutex> hold(m_lock);
    m_reasons.push_back(reason);
    return true;
  }
  std::vector<int> reasons() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_reasons;
  }
  // Never started, the sink refuses every packet; with takes_media it takes them all (and
  // sends nothing), so that a migration can cut over.
  bool send_data(CBuffer* packet, uint32_t sequence, std::shared_ptr<Ticks> clock, bool resume,
                 bool flag) override {
    return takes_media || download_sink::send_data(packet, sequence, clock, resume, flag);
  }
  void set_max_packet_rate(uint16_t max_packet_rate) override {
    download_sink::set_max_packet_rate(max_packet_rate);
    std::lock_guard<std::mutex> hold(m_lock);
    m_max_packet_rates.push_back(max_packet_rate);
    m_changed.notify_all();
  }
  // Waits for the server to give the session a maximal packet rate; 0 when none came.
  uint16_t wait_for_max_packet_rate() {
    std::unique_lock<std::mutex> hold(m_lock);
    m_changed.wait_for(hold, std::chrono::seconds(30),
                       [this] { return !m_max_packet_rates.empty(); });
    return m_max_packet_rates.empty() ? 0 : m_max_packet_rates.back();
  }

  std::atomic<bool> takes_media{false};
  std::atomic<int> seconds{0};
  std::atomic<uint32_t> kbytes{0};

 private:
  std::mutex m_lock;
  std::condition_variable m_changed;
  std::vector<int> m_reasons;
  std::vector<uint16_t> m_max_packet_rates;
};

// A started server with no public port, serving from a temporary video folder that holds
// the demo stream (demo.ts, with its index), a second one (other.ts), a file without an
// index (plain.ts) and a folder (folder). The settings it touches are put back afterwards.
class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const demo_stream demo(3);
    std::string error;
    std::filesystem::create_directories(m_files.path() / "vod");
    ASSERT_TRUE(demo.write(m_files.path() / "vod/demo.ts", error)) << error;
    ASSERT_TRUE(demo.write(m_files.path() / "vod/other.ts", error)) << error;
    m_files.write("vod/plain.ts", std::string(30000, 'x'));
    std::filesystem::create_directories(m_files.path() / "vod/folder");
    m_config = m_files.write("relaykeeper-config.xml", "<ID>test-server</ID>\n");
    m_registry.parse_file(m_config);

    public_interface_setting no_ports;
    no_ports.ports.clear();
    settings::set(no_ports);
    set_vod(3);
    server = std::make_shared<server_standalone>(
        vod_path_resolver(m_files.path() / "no-smb.conf", m_files.path()));
    ASSERT_TRUE(server->set_settings(&m_registry));
    ASSERT_TRUE(server->start("relaykeeper"));
  }

  void TearDown() override {
    if (server) server->stop();
    server.reset();
    settings::remove(public_interface_setting());
    settings::remove(vod_setting());
    settings::remove(limits_setting());
    settings::remove(threads_setting());
    settings::remove(id_setting());
  }

  void set_vod(int allow) {
    vod_setting vod;
    vod.path = m_files.path() / "vod";
    vod.allow = allow;
    settings::set(vod);
  }

  std::shared_ptr<probe_sink> make_sink(const std::string& file,
                                        const std::string& node = "node-1",
                                        const std::string& session = "session-1",
                                        bool heard = true) {
    auto sink = std::make_shared<probe_sink>(io, file, node, session);
    if (heard) sink->hear();
    return sink;
  }

  // Asks for the sink's file as the download acceptor would.
  download_acceptor_handler::download_acceptor_error request(
      const std::shared_ptr<download_sink>& sink, int kind,
      download_acceptor_handler::download_request_reply* reply_out = nullptr,
      const std::string& address = "0.0.0.0") {
    download_acceptor_handler::download_request_info info;
    info.path = sink->file_name();
    info.node = sink->get_id();
    info.session = sink->get_session_id();
    info.make_sink = [this, sink] {
      ++sinks_made;
      return sink;
    };
    info.address = address;
    info.qos.max_latency = 0x12345;
    info.kind = kind;
    download_acceptor_handler::download_request_reply reply;
    const auto result = server->on_download_request(info, reply);
    if (reply_out) *reply_out = reply;
    return result;
  }

  // Admits the sink and hands it to the distributor.
  void connect(const std::shared_ptr<probe_sink>& sink, int kind = 1) {
    ASSERT_EQ(download_acceptor_handler::download_accepted, request(sink, kind));
    server->on_download_accepted(sink);
  }

  std::vector<std::string> client_ids() {
    std::vector<server_client_info> clients;
    server->list_clients(clients);
    std::vector<std::string> ids;
    for (const auto& c : clients) ids.push_back(c.id.to_string());
    return ids;
  }

  server_info stats() {
    server_info info;
    server->server_stats(&info);
    return info;
  }

  int sinks_made = 0;  // by the server's requests to make one, on acceptance only
  temp_folder m_files;
  std::filesystem::path m_config;
  server_settings m_registry;
  boost::asio::io_context io;
  std::shared_ptr<server_standalone> server;
};

#endif
