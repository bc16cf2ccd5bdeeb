#include "server/server_standalone.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include <boost/asio/ip/udp.hpp>

#include "core/events_log.h"
#include "core/TimeUtils.h"
#include "server_fixture.h"
#include "core/byte_order.h"
#include "session/packet_rate.h"
#include "support/fake_clock.h"
#include "support/log_capture.h"
#include "support/recording_channel.h"
#include "vod/file_vod_source.h"

namespace {

using result = download_acceptor_handler::download_acceptor_error;

TEST_F(ServerTest, AdmissionResults) {
  const struct {
    const char* name;
    int allow;
    std::string file;
    int kind;
    result expected;
  } cases[] = {
      {"streaming an indexed stream", 3, "demo.ts", 1,
       download_acceptor_handler::download_accepted},
      {"downloading any file", 3, "plain.ts", 2, download_acceptor_handler::download_accepted},
      {"missing file", 3, "nothing.ts", 1, download_acceptor_handler::download_file_not_found},
      {"folder", 3, "folder", 2, download_acceptor_handler::download_file_not_found},
      {"parent step", 3, "../relaykeeper-config.xml", 2,
       download_acceptor_handler::download_file_not_found},
      {"stream without index", 3, "plain.ts", 1,
       download_acceptor_handler::download_generic_error},
      {"neither kind", 3, "demo.ts", 0, download_acceptor_handler::download_not_supported},
      {"streaming not allowed", 2, "demo.ts", 1,
       download_acceptor_handler::download_not_supported},
      {"download not allowed", 1, "demo.ts", 2,
       download_acceptor_handler::download_not_supported},
      {"nothing allowed", 0, "demo.ts", 2, download_acceptor_handler::download_not_supported},
  };
  log_capture quiet(5);
  int node = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    set_vod(c.allow);
    const auto sink = make_sink(c.file, "node-" + std::to_string(++node));
    EXPECT_EQ(c.expected, request(sink, c.kind));
    EXPECT_EQ(c.expected == download_acceptor_handler::download_accepted,
              sink->handler() == static_cast<data_sink_handler*>(server.get()));
  }
  EXPECT_EQ(2u, stats().clients);
  EXPECT_EQ(2u, stats().max_clients);
  EXPECT_EQ(2, sinks_made) << "a refused request has no sink made";
}

TEST_F(ServerTest, ReplyDescribesTheFile) {
  download_acceptor_handler::download_request_reply play, fetch;
  ASSERT_EQ(download_acceptor_handler::download_accepted,
            request(make_sink("demo.ts", "a"), 1, &play));
  ASSERT_EQ(download_acceptor_handler::download_accepted,
            request(make_sink("demo.ts", "b"), 2, &fetch));
  const auto size = std::filesystem::file_size(m_files.path() / "vod/demo.ts");

  EXPECT_EQ("", play.address);
  EXPECT_EQ(0x2345, play.max_latency);  // the low 16 bits of what was asked
  EXPECT_EQ(1, play.kind);
  EXPECT_EQ(size, play.file_size);
  EXPECT_EQ(2960u, play.duration_ms);
  EXPECT_TRUE(play.transport_stream);
  EXPECT_GT(play.interval, 0);
  EXPECT_GT(play.max_packet_rate, 0);

  EXPECT_EQ(2, fetch.kind);
  EXPECT_EQ(size, fetch.file_size);
  EXPECT_FALSE(fetch.transport_stream);
  EXPECT_EQ(0, fetch.interval);
  // 100000 kbit/s without a LIMITS section, in 1420-byte packets.
  EXPECT_EQ(8803, fetch.max_packet_rate);
}

TEST_F(ServerTest, StoppedServerRefusesEverything) {
  server->stop();
  const auto sink = make_sink("demo.ts");
  log_capture log;
  EXPECT_EQ(download_acceptor_handler::download_generic_error, request(sink, 1));
  EXPECT_TRUE(log.lines().empty());  // not even the share mapping ran
}

TEST_F(ServerTest, ClientLimit) {
  limits_setting limits;
  limits.clients = 1;
  limits.vodbitrate = 0;  // as a LIMITS section without VODBITRATE reads
  settings::set(limits);
  log_capture log;
  EXPECT_EQ(download_acceptor_handler::download_accepted, request(make_sink("demo.ts", "a"), 1));
  EXPECT_EQ(download_acceptor_handler::download_full, request(make_sink("demo.ts", "b"), 1));
  EXPECT_TRUE(log.contains("[W] server_standalone::on_download_request - no room"));
  EXPECT_EQ(1, sinks_made) << "a refused request has no sink made";
  // A limit of 0 kbit/s: downloads fall back to 50 Mbit/s, said once and then counted.
  EXPECT_TRUE(
      log.contains("[E] server_standalone::on_download_request - bad max_bitrate "
                   "settings - using 50mbps."));
}

// The public network tells 1024 sessions apart; a limit above that is said at start and
// when it is set, and admission stops at 1024 whatever it says.
TEST_F(ServerTest, AClientLimitAboveWhatTheServerCanTellApartIsSaid) {
  limits_setting limits;
  limits.clients = 5000;
  settings::set(limits);  // added: the subscriber watches only changes
  server->stop();
  log_capture log(3);
  ASSERT_TRUE(server->start("relaykeeper"));
  EXPECT_TRUE(
      log.contains("[W] server_standalone::start - LIMITS CLIENTS 5000 is more than the "
                   "server can tell apart: at most 1024 clients are admitted"));
  limits.clients = 1025;
  settings::set(limits);
  EXPECT_TRUE(
      log.contains("[W] server_standalone::limits_update - LIMITS CLIENTS 1025 is more "
                   "than the server can tell apart: at most 1024 clients are admitted"));
  log.clear();
  limits.clients = 1024;
  settings::set(limits);
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(ServerTest, SameNodeAgain) {
  log_capture log(3);
  const auto first = make_sink("demo.ts", "node", "session-1");
  first->seconds = 7;
  ASSERT_EQ(download_acceptor_handler::download_accepted, request(first, 1));

  // Another session, or the same one from elsewhere: refused, the first one stays.
  EXPECT_EQ(download_acceptor_handler::download_already_connected,
            request(make_sink("demo.ts", "node", "session-2"), 1));
  EXPECT_EQ(download_acceptor_handler::download_already_connected,
            request(make_sink("demo.ts", "node", "session-1"), 1, nullptr, "10.0.0.9"));
  EXPECT_TRUE(
      log.contains("[W] server_standalone::on_download_request - session id mistmatch "
                   "id=node old session=session-1 new session=session-2"));

  // The same session from the same address asks again: the old entry goes first.
  const auto again = make_sink("demo.ts", "node", "session-1");
  EXPECT_EQ(download_acceptor_handler::download_accepted, request(again, 1));
  EXPECT_TRUE(log.contains(
      "[W] server_standalone::on_download_request - found prev client, removing..."));
  const server_info info = stats();
  EXPECT_EQ(1u, info.clients);
  EXPECT_EQ(7u, info.max_client_session);
  EXPECT_EQ(3u, info.avg_client_session);  // 7 s over the two admitted
}

// A request from a forged address held its slot, or the node id it named, for the 40 s of
// the time-out, and a real receiver was refused meanwhile. A session that has heard nothing
// from its receiver gives way to a new request, the oldest first, ending as timed out with
// one line for them all; one whose receiver was heard never does.
TEST_F(ServerTest, SessionsThatNeverHeardTheirReceiverGiveWay) {
  limits_setting limits;
  limits.clients = 3;
  settings::set(limits);
  log_capture log(3);
  const auto older = make_sink("demo.ts", "silent-1", "s", false);
  const auto heard = make_sink("demo.ts", "heard");
  const auto newer = make_sink("demo.ts", "silent-2", "s", false);
  for (const auto& sink : {older, heard, newer}) connect(sink);

  // Full: the oldest silent session makes room.
  EXPECT_EQ(download_acceptor_handler::download_accepted, request(make_sink("demo.ts", "a"), 1));
  EXPECT_EQ(client_ids(), (std::vector<std::string>{"heard", "silent-2", "a"}));
  EXPECT_EQ(older->stop_reason(), network_sink::kReasonFailed);
  EXPECT_EQ(newer->stop_reason(), 0);

  // Its node id taken by a silent session: that one makes way, the request is admitted.
  EXPECT_EQ(download_acceptor_handler::download_accepted,
            request(make_sink("demo.ts", "silent-2", "other"), 1));
  EXPECT_EQ(client_ids(), (std::vector<std::string>{"heard", "a", "silent-2"}));
  EXPECT_EQ(newer->stop_reason(), network_sink::kReasonFailed);

  // Everyone heard: full, and the id of a heard session stays its own.
  EXPECT_EQ(download_acceptor_handler::download_full, request(make_sink("demo.ts", "b"), 1));
  EXPECT_EQ(download_acceptor_handler::download_already_connected,
            request(make_sink("demo.ts", "heard", "other", false), 1));
  EXPECT_EQ(heard->stop_reason(), 0);
  EXPECT_EQ(log.count_starting_with("[W] server_standalone::on_download_request - a session that "
                                    "never heard from its receiver gives way to a new request; "
                                    "id=silent-1"),
            1u);
  EXPECT_EQ(log.count_starting_with("[W] server_standalone::on_download_request - a session"),
            1u);
}

TEST_F(ServerTest, RemovalFindsTheSinkNotJustItsId) {
  log_capture log;
  const auto old_session = make_sink("demo.ts", "node", "old");
  old_session->seconds = 40;
  old_session->kbytes = 100;
  connect(old_session);
  ASSERT_TRUE(server->internal_remove_client(old_session));
  const auto current = make_sink("demo.ts", "node", "new");
  connect(current);

  // A late second report of the old session: the newer client stays, nothing counts twice.
  log.clear();
  EXPECT_TRUE(server->internal_remove_client(old_session));
  EXPECT_EQ(std::vector<std::string>{"node"}, client_ids());
  EXPECT_TRUE(log.contains(
      "[E] server_standalone::internal_remove_client - failed removing client, id=node"));
  server->monitor_status(boost::system::error_code());
  const server_info info = stats();
  EXPECT_EQ(40u, info.max_client_session);
  EXPECT_EQ(20u, info.avg_client_session);
  EXPECT_EQ(100u, info.kbytes_sent);
  EXPECT_TRUE(server->on_data_sink_pause(current));
}

TEST_F(ServerTest, PlaybackForwardsReachOnlyListedClients) {
  const auto sink = make_sink("demo.ts");
  EXPECT_FALSE(server->on_data_sink_pause(sink));
  EXPECT_FALSE(server->on_data_sink_seek(sink, 50.0f));
  connect(sink);
  EXPECT_TRUE(server->on_data_sink_pause(sink));
  EXPECT_TRUE(server->on_data_sink_resume(sink));
  EXPECT_TRUE(server->on_data_sink_seek(sink, 50.0f));
  EXPECT_TRUE(server->on_data_sink_seek_by_bytes(sink, 1316));
  EXPECT_TRUE(server->on_data_sink_setrate(sink, 2.0f, -1));
  server->on_vod_sink_flowcontrol(sink, 3);
  server->on_data_sink_fatal_error(sink);
  EXPECT_FALSE(server->on_data_sink_pause(sink));
  EXPECT_TRUE(client_ids().empty());
}

TEST_F(ServerTest, StopTellsEveryClientInOrder) {
  const auto a = make_sink("demo.ts", "a");
  const auto b = make_sink("other.ts", "b");
  const auto c = make_sink("demo.ts", "c");
  a->seconds = 9;
  for (const auto& sink : {a, b, c}) connect(sink);
  log_capture log(1);
  server->stop();
  for (const auto& sink : {a, b, c}) EXPECT_EQ(std::vector<int>{4}, sink->reasons());
  EXPECT_EQ(1u, log.count("[D] server_standalone::stop - stopping client, id=a"));
  EXPECT_EQ(1u, log.count("[D] server_standalone::stop - stopping client, id=c"));
  EXPECT_TRUE(client_ids().empty());
  EXPECT_EQ(0u, stats().max_client_session);  // stopped clients are not counted
  server->stop();                             // a second stop is harmless
}

TEST_F(ServerTest, ClientListsAndStatistics) {
  const auto a = make_sink("demo.ts", "a");
  const auto b = make_sink("other.ts", "b");
  const auto c = make_sink("demo.ts", "c");
  for (const auto& sink : {c, a, b})
    ASSERT_EQ(download_acceptor_handler::download_accepted, request(sink, 1));
  EXPECT_EQ((std::vector<std::string>{"c", "a", "b"}), client_ids());

  std::vector<server_client_info> of_demo;
  server->list_clients(stream_guid("demo.ts"), of_demo);
  ASSERT_EQ(2u, of_demo.size());
  EXPECT_EQ("c", of_demo[0].id.to_string());
  EXPECT_EQ("a", of_demo[1].id.to_string());
  EXPECT_EQ("0", of_demo[0].port);
  EXPECT_EQ("", of_demo[0].qos);  // a session without its QoS sender

  server_client_stats figures;
  EXPECT_TRUE(server->client_stats(node_guid("a"), &figures));
  EXPECT_EQ(-1, figures.packet_rate_limit);
  EXPECT_FALSE(server->client_stats(node_guid("nobody"), &figures));
  std::vector<unsigned short> histogram;
  unsigned int span = 0;
  EXPECT_FALSE(server->client_recovery_histogram(node_guid("nobody"), histogram, span));
}

TEST_F(ServerTest, OperatorDisconnectRewritesTheConfiguration) {
  const auto sink = make_sink("demo.ts", "a");
  connect(sink);
  EXPECT_EQ(server->kill_client(node_guid("nobody")),
            server_interface::kill_result::unknown_client);
  std::filesystem::remove(m_config);
  EXPECT_FALSE(std::filesystem::exists(m_config));  // untouched by the unknown id

  EXPECT_EQ(server->kill_client(node_guid("a")), server_interface::kill_result::removed);
  EXPECT_EQ(std::vector<int>{0}, sink->reasons());
  EXPECT_TRUE(client_ids().empty());
  std::ifstream written(m_config);
  std::stringstream text;
  text << written.rdbuf();
  EXPECT_NE(std::string::npos, text.str().find("<ID>test-server</ID>"));
}

TEST_F(ServerTest, FailedSaveOfTheDisconnectIsLoggedAndAnswered) {
  const auto sink = make_sink("demo.ts", "a");
  connect(sink);
  std::filesystem::remove_all(m_config.parent_path());  // nowhere to write the file
  log_capture log;
  EXPECT_EQ(server->kill_client(node_guid("a")), server_interface::kill_result::removed_unsaved);
  EXPECT_TRUE(client_ids().empty());
  EXPECT_EQ(1u, log.count_starting_with(
                    "[E] server_standalone::kill_client - failed saving the configuration: "));
}

TEST_F(ServerTest, MigrationWithinTheFolder) {
  const auto sink = make_sink("demo.ts", "a");
  connect(sink);
  uint32_t interval = 0, ssrc = 77;
  log_capture log;

  EXPECT_TRUE(server->migrate_client(sink, 0, "demo.ts", false, 500000, interval, ssrc));
  EXPECT_GT(interval, 0u);
  EXPECT_EQ(77u, ssrc);
  EXPECT_FALSE(server->migrate_client(sink, 0, "demo.ts", false, -1, interval, ssrc));
  EXPECT_FALSE(server->migrate_client(sink, 0, "nothing.ts", false, 0, interval, ssrc));
  EXPECT_FALSE(server->migrate_client(sink, 0, "../vod/other.ts", false, 0, interval, ssrc));
  EXPECT_FALSE(server->migrate_client(sink, 0, "plain.ts", false, 0, interval, ssrc));
  EXPECT_TRUE(log.contains(
      "[E] server_standalone::on_data_sink_migrate - failed to init file for streaming"));

  interval = 0;
  EXPECT_TRUE(server->migrate_client(sink, 0, "other.ts", false, 0, interval, ssrc));
  EXPECT_GT(interval, 0u);
  EXPECT_EQ(0u, ssrc);
  EXPECT_TRUE(log.contains(
      "[D] server_standalone::on_data_sink_migrate - migration for id=a to other.ts"));
  // The pending target is the client's file now: asking for it again is a rate change.
  EXPECT_TRUE(server->migrate_client(sink, 0, "other.ts", false, 0, interval, ssrc));

  const auto stranger = make_sink("demo.ts", "b");
  EXPECT_FALSE(server->migrate_client(stranger, 0, "other.ts", false, 0, interval, ssrc));
  EXPECT_TRUE(log.contains("[E] server_standalone::on_data_sink_migrate - client not found"));
}

// A migration to a file of four times the bit rate: at the cut-over the session may send as
// many packets as the new file needs, as admission would have granted for it.
TEST_F(ServerTest, AtTheCutOverTheSessionsMaximumFollowsTheNewFile) {
  std::string error;
  ASSERT_TRUE(demo_stream(3, 4000).write(m_files.path() / "vod/heavy.ts", error)) << error;
  file_vod_source heavy(m_files.path() / "vod/heavy.ts", nullptr);
  ASSERT_TRUE(heavy.init_progressive(0, 0, false, -1));
  const auto sink = make_sink("demo.ts", "a");
  sink->takes_media = true;
  connect(sink);
  uint32_t interval = 0, ssrc = 0;
  // At the start: the new file is cut over to with the next packet.
  ASSERT_TRUE(server->migrate_client(sink, 0, "heavy.ts", false, 0, interval, ssrc));
  EXPECT_EQ(sink->wait_for_max_packet_rate(),
            get_max_vod_packet_rate(static_cast<int32_t>(heavy.max_packet_rate())));
  int limit = 0;
  sink->get_send_stats(nullptr, nullptr, &limit, nullptr);
  EXPECT_EQ(limit, sink->wait_for_max_packet_rate());
}

// Stop takes the table while an admitted session is still being started by the acceptor:
// that session gets its stop too, once it runs, like every other client.
TEST_F(ServerTest, AClientAdmittedAsTheServerStopsIsStoppedLikeTheOthers) {
  auto sink =
      std::make_shared<download_sink>(nullptr, io, "demo.ts", node_guid("late"),
                                      session_guid("s"), stream_guid("demo.ts"), 0, false);
  ASSERT_EQ(download_acceptor_handler::download_accepted, request(sink, 1));
  server->stop();
  // The acceptor's order: the sink is started, then the server is told.
  auto channel = std::make_shared<recording_channel>();
  QoSSettings qos;
  qos.max_latency = 8000;
  ASSERT_TRUE(sink->start(true, 7, qos, 1024, false, channel));
  server->on_download_accepted(sink);
  std::vector<int> reasons;
  for (const auto& sent : channel->sends()) {
    ASSERT_EQ(sent.message.size(), 13u);
    EXPECT_EQ(byte_order::load_le32(sent.message.data() + 8), uint32_t(V2_STOP));
    reasons.push_back(sent.message[12]);
  }
  EXPECT_EQ(reasons, std::vector<int>(5, V2_STOP_SERVER_STOPPING));
  EXPECT_EQ(channel->stops.load(), 1);
  sink->stop();
}

TEST_F(ServerTest, DownloadsCannotMoveToAnotherFile) {
  const auto sink = make_sink("demo.ts", "a");
  connect(sink, 2);
  uint32_t interval = 0, ssrc = 0;
  log_capture log;
  EXPECT_FALSE(server->migrate_client(sink, 0, "other.ts", false, 0, interval, ssrc));
  EXPECT_TRUE(
      log.contains("[E] server_standalone::on_data_sink_migrate - current file not indexed"));
}

TEST_F(ServerTest, SettingChangesReachTheServerWhileItLives) {
  EXPECT_FALSE(server->need_restart());
  settings::set(threads_setting());
  EXPECT_TRUE(server->need_restart());

  connect(make_sink("demo.ts", "a"));
  connect(make_sink("demo.ts", "b"));
  limits_setting limits;
  settings::set(limits);  // the first LIMITS section is added, which nobody watches
  events_log::instance()->clear_events();
  limits.clients = 1;
  settings::set(limits);
  limits.clients = 5;
  settings::set(limits);
  const auto events = events_log::instance()->get_events();
  ASSERT_EQ(1u, events.size());
  EXPECT_EQ("Limits - warning - over new clients limit", events.front().second);
  EXPECT_EQ(2u, stats().clients);  // nobody is disconnected

  // Once the server is gone its subscribers do nothing.
  server->stop();
  server.reset();
  settings::set(threads_setting());
  limits.clients = 0;
  settings::set(limits);
}

TEST_F(ServerTest, QueriesOfTheConfiguration) {
  std::vector<server_network_interface> v(5);
  EXPECT_TRUE(server->list_interfaces(v));
  ASSERT_EQ(2u, v.size());
  EXPECT_EQ("public", v[0].name);
  EXPECT_TRUE(v[0].ports.empty());
  EXPECT_EQ("private", v[1].name);
  EXPECT_EQ(std::vector<unsigned short>{2088}, v[1].ports);
  EXPECT_TRUE(server->have_vod());
  settings::remove(vod_setting());
  EXPECT_FALSE(server->have_vod());
  EXPECT_EQ("test-server", server->get_server_id().to_string());
}

// The up time is an interval: setting the system time moves neither it nor the start time
// the pages show.
TEST_F(ServerTest, UpTimeRunsOnWhenTheSystemTimeIsSet) {
  fake_clock clock(Utils::TimeUtils::queryPerformanceCounter());
  server_info before;
  server->server_stats(&before);
  clock.step_utc(-fake_clock::kHourUs);
  clock.advance(5000000);
  server_info after;
  server->server_stats(&after);
  EXPECT_EQ(after.start_time, before.start_time);
  EXPECT_EQ(after.up_time - before.up_time, boost::posix_time::seconds(5));
}

TEST(ServerNeverStarted, StatisticsAreEmpty) {
  server_standalone server;
  server_info info;
  server.server_stats(&info);
  EXPECT_TRUE(info.start_time.is_not_a_date_time());
  EXPECT_TRUE(info.up_time.is_not_a_date_time());
  EXPECT_EQ(0u, info.clients + info.max_clients + info.avg_client_session + info.remote_out);
  EXPECT_EQ(100u, info.max_supported_clients);
  EXPECT_EQ(1u, info.max_supported_streams);
  EXPECT_FALSE(server.need_restart());
  server.stop();
}

}  // namespace

namespace {

// The server object runs on; the command driver stops it, since it cannot serve
// (start_failure).
TEST(ServerStart, PortThatCannotOpenIsReportedWithItsReason) {
  // A port held by another socket (without address reuse) cannot be bound again.
  boost::asio::io_context io;
  boost::asio::ip::udp::socket holder(
      io, boost::asio::ip::udp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
  public_interface_setting taken;
  taken.local_ip = "127.0.0.1";
  taken.ports = {holder.local_endpoint().port()};
  settings::set(taken);
  events_log::instance()->clear_events();
  server_settings registry;
  auto server = std::make_shared<server_standalone>();
  ASSERT_TRUE(server->set_settings(&registry));

  log_capture log;
  EXPECT_TRUE(server->start("relaykeeper"));
  EXPECT_FALSE(server->startup_ok());
  const auto events = events_log::instance()->get_events();
  ASSERT_EQ(1u, events.size());
  EXPECT_EQ("Startup - Failed opening some public ports.", events.front().second);
  const std::string failure = "no public port could be opened (port " +
                              std::to_string(taken.ports[0]) + ": " +
                              make_error_code(boost::asio::error::address_in_use).message() + ")";
  EXPECT_EQ(failure, server->start_failure());
  EXPECT_TRUE(log.contains("[E] server_standalone::start - " + failure +
                           ": no client can reach this server"))
      << failure;
  server->stop();
  settings::remove(taken);
}

}  // namespace
